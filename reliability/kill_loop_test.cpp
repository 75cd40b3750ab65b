// Crash safety: a process writing every stored record is killed at random moments,
// again and again, and after each kill every file must hold one whole generation.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/piped_child.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_core/legacy_sessions.h"
#include "brackwin_core/relay_sessions.h"
#include "brackwin_core/window_state.h"
#include "brackwin_core/workspace_store.h"
#include "brackwin_settings/settings.h"
#include "reliability/run_mode.h"
#include "reliability/stale_lock.h"
#include "testsupport/testsupport.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;
namespace session = brackwin_core::session;
namespace window_state = brackwin_core::window_state;
namespace ws = brackwin_core::workspace_store;
using base::process::deadline_in;
using base::process::PipedChild;
using brackwin_core::state::ChatRole;
using brackwin_core::state::Conversation;
using namespace std::chrono_literals;

// What the probe writes for generation g (see tools/bwprobe/cmd_churn.cpp).
Conversation churn_conversation(long g) {
  // Only the first message names the generation. The fixed 6000-character reply gives the
  // comparison a body to check, so a file with the right label but a short or altered reply still
  // fails.
  return {{ChatRole::User, fmt::format("g{}", g)}, {ChatRole::Assistant, "reply " + std::string(6000, 'x')}};
}

// Reads "g12" as 12. Text that is too short or does not start with 'g' gives -1, which lies below
// every lower bound in the kill loop, so a foreign label fails there even when no fault was
// recorded.
long generation_of(const std::string& text) {
  if (text.size() < 2 || text[0] != 'g') return -1;
  return std::atol(text.c_str() + 1);
}

// Keeps a missing file apart from an empty one: a missing file counts as generation 0, while an
// empty one goes on to the parser like any other content.
std::optional<std::string> read_if_exists(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  return testsupport::read_file(path);
}

// The generation each stored record holds (0: file missing), read with the strict
// readers; a failure names the file and what was wrong with it.
struct Generations {
  std::map<std::string, long> of;  // file -> generation
  // A file named here may be absent from `of`, so callers must see this empty before they look
  // names up with at().
  std::vector<std::string> faults;

  void add(const std::string& file, long g) { of[file] = g; }
  void fault(const std::string& file, const std::string& what) { faults.push_back(file + ": " + what); }
};

// Run this only once the writer is dead, since each file is checked for existence and then read in
// separate steps. Most paths come from the storage modules' own functions and not from `dir`, so
// `dir` must be the data directory those functions resolve to.
Generations read_generations(const fs::path& dir) {
  Generations out;
  auto conversation_file = [&](const std::string& name, const fs::path& path) {
    const auto text = read_if_exists(path);
    if (!text) return out.add(name, 0);
    const auto conversation = brackwin_core::state::parse_conversation(*text);
    if (!conversation) return out.fault(name, "does not parse");
    if (conversation->empty()) return out.fault(name, "empty conversation");
    const long g = generation_of((*conversation)[0].text);
    // Rebuilding the whole conversation from its label catches a mixture: a file labelled g7 whose
    // reply was cut short parses well but differs from generation 7.
    if (*conversation != churn_conversation(g)) return out.fault(name, "not generation " + std::to_string(g) + "'s content");
    out.add(name, g);
  };
  conversation_file("session.json", session::current_session_file());
  {
    const auto text = read_if_exists(session::default_sessions_file());
    if (!text) {
      out.add("sessions.json", 0);
    } else if (auto panes = session::parse_panes(*text); !panes || panes->size() != 1 || (*panes)[0].empty()) {
      // The order of these tests matters: the pane is indexed only after the parse succeeded and
      // gave exactly one pane, and its first message is read below only because the pane is not
      // empty.
      out.fault("sessions.json", "does not parse as one pane");
    } else {
      const long g = generation_of((*panes)[0][0].text);
      if ((*panes)[0] != churn_conversation(g)) {
        out.fault("sessions.json", "not one generation's content");
      } else {
        out.add("sessions.json", g);
      }
    }
  }
  conversation_file("session file", session::session_path("churn", session::session_uuid("churn", "main")));
  {
    const fs::path settings_file = dir / "settings.json";
    const auto text = read_if_exists(settings_file);
    if (!text) {
      // Settings::load hands back a settings object with no failure result, so the text is parsed
      // separately first, with duplicate keys rejected. The count of pinned sessions below then
      // tells a real load from one that lost the stored values.
      out.add("settings.json", 0);
    } else if (!base::json::parse(*text, base::json::Duplicates::Reject).ok()) {
      out.fault("settings.json", "does not parse");
    } else {
      const auto settings = brackwin_settings::Settings::load(settings_file);
      if (settings.pinned_cli_sessions.size() != 1) {
        out.fault("settings.json", "loaded without its generation (defaults?)");
      } else {
        out.add("settings.json", generation_of(settings.pinned_cli_sessions[0]));
      }
    }
  }
  {
    const auto text = read_if_exists(window_state::window_file("churn"));
    if (!text) {
      out.add("window", 0);
    } else if (auto state = window_state::parse(*text); !state) {
      out.fault("window", "does not parse");
    } else {
      out.add("window", generation_of(state->workspace_tab));
    }
  }
  {
    const auto text = read_if_exists(ws::default_workspace_file());
    if (!text) {
      out.add("workspace.json", 0);
    } else if (auto store = ws::parse(*text); !store || store->todos.empty()) {
      out.fault("workspace.json", "does not parse or holds no todo");
    } else {
      long last = 0;
      for (const auto& todo : store->todos) {
        const long g = generation_of(todo.text);
        if (g <= last) out.fault("workspace.json", "todos out of order at " + todo.text);
        last = g;
      }
      out.add("workspace.json", last);
    }
  }
  // The two indexes carry no generation: once written they hold exactly our entry.
  if (const auto text = read_if_exists(window_state::index_path())) {
    const auto ids = window_state::parse_index(*text);
    if (!ids || *ids != std::vector<std::string>{"churn"}) out.fault("windows/_index.json", "not exactly [churn]");
  }
  if (fs::exists(dir / "sessions" / "_index.json")) {
    const auto entries = session::load_index();
    // The count of 2 is the user message and the reply that churn_conversation builds; changing
    // the number of messages there means changing it here.
    if (entries.size() != 1 || entries[0].label != "main" || entries[0].msg_count != 2) {
      out.fault("sessions/_index.json", "not exactly the one entry");
    }
  }
  return out;
}

struct Debris {
  std::vector<fs::path> temporaries, locks, corrupt;
  uintmax_t temporary_bytes = 0;
};

// Sorts leftovers purely by file name, and the three tests are independent, so one file can land
// in more than one list. The size test on ".tmp" leaves out a file with nothing before the suffix.
Debris find_debris(const fs::path& dir) {
  Debris d;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (name.find(".corrupt-") != std::string::npos) d.corrupt.push_back(entry.path());
    if (name.size() > 4 && name.ends_with(".tmp")) {
      d.temporaries.push_back(entry.path());
      std::error_code ec;
      d.temporary_bytes += fs::file_size(entry.path(), ec);
    }
    if (name.ends_with(".lock")) d.locks.push_back(entry.path());
  }
  return d;
}

// What the application shows from the stored files, for the before/after comparison
// around the removal of temporary files.
struct Views {
  std::vector<session::SessionMeta> index;
  std::vector<std::string> window_ids;
  std::optional<window_state::WindowState> window;
  std::vector<relay::SessionInfo> listed;
  // Memberwise equality, so a difference in any one of the four views makes the comparison around
  // the removal fail.
  bool operator==(const Views&) const = default;
};

Views views() {
  return Views{session::load_index(), window_state::load_index(), window_state::load("churn"),
               brackwin_core::relay_sessions::list_sessions()};
}

struct ProbeLines {
  std::optional<std::map<std::string, long>> restored;
  // Each later line overwrites these, so after the pipe is drained they hold the last generation
  // announced as begun and as finished in this one run, or 0 if the kill came before any.
  long last_begun = 0, last_done = 0;
};

// Takes one line of the probe's output. "restored session=4 window=5" becomes the map {session: 4,
// window: 5}, "begin 8" and "done 8" set the two counters, and a line starting with any other word
// is ignored.
void take_line(const std::string& line, ProbeLines& out) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  if (word == "restored") {
    out.restored.emplace();
    std::string pair;
    while (in >> pair) {
      const size_t eq = pair.find('=');
      (*out.restored)[pair.substr(0, eq)] = std::atol(pair.c_str() + eq + 1);
    }
  } else if (word == "begin") {
    in >> out.last_begun;
  } else if (word == "done") {
    in >> out.last_done;
  }
}

// The doubled braces are fmt's escapes for single ones, and the newline ends the request. The
// title is inserted without JSON escaping, so it must hold no quotes, backslashes or control
// characters.
std::string mcp_call(int id, const std::string& title) {
  return fmt::format(
      R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"kanban_add","arguments":{{"title":"{}"}}}}}})",
      id, title) + "\n";
}

// The application binary when this build has it; else the probe's copy of the same
// server mode.
std::vector<std::string> mcp_server_argv() {
  const fs::path app = testsupport::build_dir() / "brackwin" / "brackwin";
  if (fs::exists(app)) return {app.string(), "--mcp-serve"};
  return {testsupport::bwprobe_path().string(), "mcp-serve"};
}

struct Totals {
  int iterations = 0;
  // Counts iterations that left at least one temporary file, not the files themselves; the count
  // for sections does the same with lock files. Both include the server runs.
  int kills_mid_write = 0;
  int kills_in_section = 0;
  size_t debris_files = 0;
  uintmax_t debris_bytes = 0;
  long generation = 0;
  int mcp_kills = 0;
  int mcp_cards = 0;
};

// One data directory lives through all iterations, so each process starts from what the previous
// kill left. Every tenth iteration kills the server and the others kill the probe; both then go
// through the same checks on the files. The limits on generations carry over from one iteration to
// the next.
TEST(KillLoop, EveryKillLeavesWholeGenerations) {
  const int iterations = scaled(1000, 20000);
  const unsigned long seed = run_seed();
  std::printf("kill loop: %d iterations, seed %lu\n", iterations, seed);
  std::mt19937_64 rng(seed);
  testsupport::TempDir dir;
  testsupport::ScopedEnv data_dir("BRACKWIN_DATA_DIR", dir.path().string());
  const auto started = std::chrono::steady_clock::now();

  Totals totals;
  // The highest generations any probe reported finished and begun. They bracket what a file may
  // hold: after "done 7" and "begin 8", both 7 and 8 are right, 6 is a lost write and 9 was never
  // started.
  long done_hi = 0, begun_hi = 0;
  std::map<std::string, long> previous;
  std::optional<std::map<std::string, long>> expect_restored;
  for (int i = 0; i < iterations; ++i) {
    SCOPED_TRACE(fmt::format("iteration {} of seed {}", i, seed));
    // Drawn before the branch, so both kinds of iteration take one delay from the generator and a
    // given seed yields the same series of delays.
    const int kill_after_ms = std::uniform_int_distribution<int>(0, 30)(rng);
    if (i % 10 == 9) {
      // The server mode of the application amid a stream of cards.
      base::process::Command command(mcp_server_argv());
      command.env.push_back({"BRACKWIN_DATA_DIR", dir.path().string()});
      command.stdin_mode = base::process::Stdio::Pipe;
      auto spawned = PipedChild::spawn(command);
      ASSERT_TRUE(spawned.ok());
      PipedChild server = std::move(spawned).value();
      constexpr int kCalls = 200;
      std::string calls;
      // All calls are sent before any answer is read, which leaves the server a backlog to work
      // through when the kill comes. The titles carry the iteration and a running number, such as
      // k19-0, k19-1, for the count below.
      for (int c = 0; c < kCalls; ++c) calls += mcp_call(c, fmt::format("k{}-{}", i, c));
      ASSERT_TRUE(server.write(calls, deadline_in(10s)).ok());
      // The first answer shows the server running; the kill comes amid the stream.
      int answered = 0;
      {
        auto line = server.out().read_line(deadline_in(30s));
        ASSERT_TRUE(line.ok() && line.value()) << "the server never answered";
        ASSERT_NE(line.value()->find(R"("isError":false)"), std::string::npos) << *line.value();
        ++answered;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms));
      server.kill_group(SIGKILL);
      // Answers written before the kill can still be in the pipe. They must be counted too, since
      // each one promises a stored card; the loop ends when the pipe reports its end.
      while (true) {
        auto line = server.out().read_line(deadline_in(20s));
        ASSERT_TRUE(line.ok());
        if (!line.value()) break;
        ASSERT_NE(line.value()->find(R"("isError":false)"), std::string::npos) << *line.value();
        ++answered;
      }
      server.wait();
      const auto store = ws::load(ws::default_workspace_file());
      ASSERT_TRUE(store);
      int stored = 0;
      for (const auto& column : store->kanban.columns) {
        for (const auto& card : column.cards) {
          // Cards of earlier server runs are still in the store. The dash in the prefix keeps run
          // 9 from also matching k99-0. The cards of this run must then appear numbered from 0
          // with no gap.
          if (card.title.rfind(fmt::format("k{}-", i), 0) == 0) {
            EXPECT_EQ(card.title, fmt::format("k{}-{}", i, stored));
            ++stored;
          }
        }
      }
      // An answered card must be on disk, and at most one more may be there: the call saved but
      // not yet answered when the kill came. With 57 answers the store holds 57 or 58 cards of
      // this run.
      EXPECT_GE(stored, answered);
      EXPECT_LE(stored, answered + 1);
      ++totals.mcp_kills;
      totals.mcp_cards += stored;
    } else {
      base::process::Command command({testsupport::bwprobe_path().string(), "churn", dir.path().string(),
                                      std::to_string(seed + static_cast<unsigned long>(i))});
      auto spawned = PipedChild::spawn(command);
      ASSERT_TRUE(spawned.ok());
      PipedChild probe = std::move(spawned).value();
      ProbeLines lines;
      // Waiting for the restore line makes the kill delay start after the restore, so even a delay
      // of 0 lets the probe report what it read.
      while (!lines.restored) {
        auto line = probe.out().read_line(deadline_in(30s));
        ASSERT_TRUE(line.ok() && line.value()) << "no restore line";
        take_line(*line.value(), lines);
      }
      if (expect_restored) {
        // The application restores what the test read after the last kill (the
        // session from sessions.json, where the restore takes it from).
        EXPECT_EQ(*lines.restored, *expect_restored);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms));
      probe.kill_group(SIGKILL);
      // Reading to the end matters for the limits: a "begin" line left in the pipe would keep
      // begun_hi too low, and a file rightly holding that generation would fail.
      while (true) {
        auto line = probe.out().read_line(deadline_in(20s));
        ASSERT_TRUE(line.ok());
        if (!line.value()) break;
        take_line(*line.value(), lines);
      }
      const auto status = probe.wait();
      // Any other ending means the probe exited or crashed before the kill reached it, so the
      // iteration would say nothing about being killed.
      ASSERT_EQ(status.signal, SIGKILL) << "the probe ended by itself: " << probe.err().buffered();
      // A probe killed before its first announcement leaves its counters at 0, and taking the
      // maximum keeps the earlier limits.
      done_hi = std::max(done_hi, lines.last_done);
      begun_hi = std::max(begun_hi, lines.last_begun);
    }

    Debris debris = find_debris(dir.path());
    ASSERT_TRUE(debris.corrupt.empty()) << "torn file kept aside: " << debris.corrupt[0];
    const Generations found = read_generations(dir.path());
    // This has to stop the test, because a faulty file may have no entry in `found.of` and the
    // at() calls below would throw.
    ASSERT_TRUE(found.faults.empty()) << ::testing::PrintToString(found.faults);
    for (const auto& [file, g] : found.of) {
      if (g == 0 && done_hi == 0) continue;  // not written yet
      EXPECT_GE(g, done_hi) << file;
      EXPECT_LE(g, begun_hi) << file;
      // Stricter than done_hi alone. If a kill lands after generation 8 is stored but before "done
      // 8", done_hi stays 7; a later read of 7 would pass the first check, yet the file has gone
      // back from 8.
      EXPECT_GE(g, previous[file]) << file << " went back";
      previous[file] = g;
    }
    // The restore takes the panes file; without one, session.json's conversation names no
    // pane it belongs to and comes back into none.
    const long restored_session = found.of.at("sessions.json");
    // The keys must match the names in the probe's restore line, since the maps are compared
    // whole. A missing file is expected to come back as 0.
    expect_restored = std::map<std::string, long>{{"session", restored_session},
                                                  {"settings", found.of.at("settings.json")},
                                                  {"window", found.of.at("window")},
                                                  {"workspace", found.of.at("workspace.json")}};

    if (!debris.temporaries.empty()) {
      ++totals.kills_mid_write;
      // Taken while the temporaries still exist and compared after their removal. Removing them
      // also means the next iteration does not count them again.
      const Views with = views();
      for (const auto& t : debris.temporaries) fs::remove(t);
      EXPECT_EQ(views(), with) << "a temporary file was taken as data";
      totals.debris_files += debris.temporaries.size();
      totals.debris_bytes += debris.temporary_bytes;
    }
    if (!debris.locks.empty()) {
      ++totals.kills_in_section;
      // Done after the checks, so that the next process can take the lock over at once and not
      // wait out the stale limit.
      for (const auto& lock : debris.locks) EXPECT_TRUE(age_past_stale(lock)) << lock;
    }
    ++totals.iterations;
    if (::testing::Test::HasFatalFailure()) return;
  }
  totals.generation = done_hi;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "kill loop: %d iterations in %.1f s (seed %lu); kills mid-write %d, inside a section %d; debris %zu files, "
      "%ju bytes; generation %ld; server kills %d (%d cards kept)\n",
      totals.iterations, seconds, seed, totals.kills_mid_write, totals.kills_in_section, totals.debris_files,
      totals.debris_bytes, totals.generation, totals.mcp_kills, totals.mcp_cards);
  // The loop must hit the windows it claims to test.
  EXPECT_GT(totals.kills_mid_write, 0);
  EXPECT_GT(totals.kills_in_section, 0);
  // Without a finished generation, missing files are skipped by the checks above and the loop
  // could pass having proved nothing.
  EXPECT_GT(totals.generation, 0);
}

}  // namespace
}  // namespace reliability
