// The node and its peers as separate processes on 127.0.0.1, driven through bwprobe as
// a new user would: a host with a fake window tick, and paired or unpaired peers.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <thread>

#include "base/json.h"
#include "base/piped_child.h"
#include "base/process.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_settings/settings.h"
#include "relay/quic/config.h"
#include "testsupport/testsupport.h"

namespace {

using namespace std::chrono_literals;
using base::json::Json;
namespace fs = std::filesystem;
namespace session = brackwin_core::session;
namespace bp = base::process;

class TwoProcess : public ::testing::Test {
 protected:
  TwoProcess() : data_env_("BRACKWIN_DATA_DIR", data_.path().string()), home_env_("HOME", home_.path().string()) {}

  bp::Command probe(std::vector<std::string> args) const {
    args.insert(args.begin(), testsupport::bwprobe_path().string());
    bp::Command c(std::move(args));
    c.env = {{"HOME", home_.path().string()},
             {"BRACKWIN_DATA_DIR", data_.path().string()},
             {"BRACKWIN_RELAY", std::nullopt},
             {"BRACKWIN_BILLING", ""}};
    return c;
  }
  // Runs a peer to its end: exit code and its stdout lines.
  std::pair<int, std::vector<std::string>> peer(const std::string& key, std::vector<std::string> op) {
    std::vector<std::string> args = {"relay", "peer", "--key", (home_ / key).string()};
    args.insert(args.end(), op.begin(), op.end());
    auto out = bp::run(probe(args), 30s);
    EXPECT_TRUE(out.ok());
    std::vector<std::string> lines;
    std::string line;
    for (char c : out->out) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return {out->status.code, lines};
  }
  bp::PipedChild start(std::vector<std::string> args, bool with_stdin = false, bool with_stderr = false) {
    auto command = probe(std::move(args));
    if (with_stdin) command.stdin_mode = bp::Stdio::Pipe;
    command.stderr_mode = with_stderr ? bp::Stdio::Pipe : bp::Stdio::Null;
    auto child = bp::PipedChild::spawn(command);
    EXPECT_TRUE(child.ok());
    return std::move(child).value();
  }
  static std::optional<Json> next_json(bp::PipedChild& child, std::chrono::milliseconds within = 10s) {
    auto line = child.out().read_line(bp::deadline_in(within));
    if (!line.ok() || !*line) return std::nullopt;
    auto json = base::json::parse(**line);
    if (!json) return std::nullopt;
    return *json;
  }
  // Asks the host until the subscriber shows a permission prompt: from then on its
  // subscription is live.
  void wait_live(bp::PipedChild& host, bp::PipedChild& sub, const std::string& session) {
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(host.write("ask " + session + " ready\n").ok());
      auto event = next_json(sub, 200ms);
      if (event && base::json::get_string(*event, "permission_id")) return;
    }
    FAIL() << "subscription never became live";
  }
  // The subscriber's next events that are not permission prompts, up to `done`.
  static std::vector<std::string> texts_until_done(bp::PipedChild& sub) {
    std::vector<std::string> texts;
    while (auto event = next_json(sub)) {
      if (base::json::get_string(*event, "permission_id")) continue;
      if (base::json::get_bool(*event, "done").value_or(false)) return texts;
      texts.push_back(base::json::get_string(*event, "text").value_or("?"));
    }
    texts.push_back("<ended>");
    return texts;
  }

  // Reads the subscriber to its end; true when no event came before it. A stream that
  // is still open after `within` has not ended.
  static bool ends(bp::PipedChild& sub, std::chrono::milliseconds within = 30s) {
    auto rest = sub.out().read_to_end(bp::deadline_in(within));
    if (!rest.ok()) return false;
    return rest->empty() || *rest == "{\"finished\":true}\n";
  }

  // The subscriber's stream is ended by the node, which closes the connection of a key it
  // no longer admits, before `within`, with no event after the removal. A stream still
  // open then fails: it did not end, whatever was read before.
  static ::testing::AssertionResult closed_as_not_admitted(bp::PipedChild& sub, std::chrono::milliseconds within) {
    const auto deadline = bp::deadline_in(within);
    auto rest = sub.out().read_to_end(deadline);
    if (!rest.ok()) return ::testing::AssertionFailure() << "the stream did not end: " << rest.error().chain();
    if (!rest->empty()) return ::testing::AssertionFailure() << "events after the removal: " << *rest;
    auto said = sub.err().read_to_end(deadline);
    if (!said.ok()) return ::testing::AssertionFailure() << "stderr did not end: " << said.error().chain();
    auto status = sub.wait_for(within);
    if (!status) return ::testing::AssertionFailure() << "the subscriber did not exit";
    const std::string by_node = "subscription lost: connection closed: closed by peer (application error " +
                                std::to_string(relay::quic::kCloseNotAdmitted) + ")";
    if (status->code != 1 || said->find(by_node) == std::string::npos)
      return ::testing::AssertionFailure() << "exit " << status->code << ", said: " << *said;
    return ::testing::AssertionSuccess();
  }

  testsupport::TempDir data_, home_;
  testsupport::ScopedEnv data_env_, home_env_;
};

TEST_F(TwoProcess, PairedPeerListsReadsSendsFollowsAndAnswers) {
  if (!fs::exists(testsupport::bwprobe_path())) {
    if (testsupport::in_ci()) FAIL() << "bwprobe not built";
    GTEST_SKIP() << "bwprobe is not part of this build";
  }
  ASSERT_TRUE(session::save_one_session("/proj", "older", {{brackwin_core::state::ChatRole::User, "q"},
                                                           {brackwin_core::state::ChatRole::Assistant, "a"}})
                  .ok());
  std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(session::save_one_session("/proj", "newer", {{brackwin_core::state::ChatRole::User, "hello"}}).ok());
  // The node is wanted through the settings' switch, which the host can turn off.
  brackwin_settings::Settings settings;
  settings.remote_access = true;
  ASSERT_TRUE(settings.save(brackwin_settings::default_settings_file()).ok());
  const std::string older = session::session_uuid("/proj", "older");
  const std::string newer = session::session_uuid("/proj", "newer");

  for (const char* key : {"peer.key", "stranger.key"}) {
    ASSERT_TRUE(bp::run(probe({"relay", "keygen", (home_ / key).string()}), 10s)->status.success());
  }
  ASSERT_TRUE(bp::run(probe({"relay", "trust", (home_ / "peer.key").string()}), 10s)->status.success());

  auto host = start({"relay", "host"}, true);
  auto first = host.out().read_line(bp::deadline_in(20s));
  ASSERT_TRUE(first.ok() && *first) << (first.ok() ? "eof" : first.error().chain());
  ASSERT_EQ((**first).rfind("node ", 0), 0u) << **first;

  // Listing and reading.
  auto [list_code, list] = peer("peer.key", {"list"});
  ASSERT_EQ(list_code, 0);
  auto sessions = *base::json::parse(list.at(0));
  EXPECT_EQ(sessions["sessions"][0]["id"], newer);
  EXPECT_EQ(sessions["sessions"][1]["id"], older);
  auto [msg_code, msgs] = peer("peer.key", {"messages", older});
  auto messages = *base::json::parse(msgs.at(0));
  ASSERT_EQ(messages["messages"].size(), 2u);
  EXPECT_EQ(messages["messages"][0]["id"], "0");
  EXPECT_EQ(messages["messages"][1]["id"], "1");

  // Two subscribers of the session and one of the empty id.
  auto a = start({"relay", "peer", "--key", (home_ / "peer.key").string(), "subscribe", newer});
  auto b = start({"relay", "peer", "--key", (home_ / "peer.key").string(), "subscribe", newer});
  auto none = start({"relay", "peer", "--key", (home_ / "peer.key").string(), "subscribe", ""});
  wait_live(host, a, newer);
  wait_live(host, b, newer);
  wait_live(host, none, "");

  auto [send_code, sent] = peer("peer.key", {"send", newer, "hi"});
  EXPECT_EQ(sent, std::vector<std::string>{R"({"ok":true})"});
  std::vector<std::string> expected = {"echo:", " ", "hi"};
  EXPECT_EQ(texts_until_done(a), expected);
  EXPECT_EQ(texts_until_done(b), expected);

  // The host saw the prompt once; then the ask and its answers.
  int prompts = 0;
  ASSERT_TRUE(host.write("ask " + newer + " may I?\n").ok());
  std::string perm;
  while (auto line = next_json(host)) {
    if (line->contains("prompt")) ++prompts;
    if (line->contains("asked") && base::json::get_string(*line, "text") == "may I?") {
      perm = (*line)["asked"].get<std::string>();
      auto prompt = next_json(a);
      while (prompt && base::json::get_string(*prompt, "prompt").value_or("") != "may I?") prompt = next_json(a);
      ASSERT_TRUE(prompt.has_value());
      EXPECT_EQ(base::json::get_string(*prompt, "permission_id"), perm);
      break;
    }
  }
  EXPECT_EQ(prompts, 1);
  ASSERT_EQ(perm.size(), 32u);
  for (auto [answer, decision] : {std::pair{"approve", 0}, std::pair{"reject", 1}}) {
    EXPECT_EQ(peer("peer.key", {"respond", newer, perm, answer}).second, std::vector<std::string>{R"({"ok":true})"});
    std::optional<Json> line;
    while ((line = next_json(host)) && !line->contains("answer")) {
    }
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ((*line)["answer"]["permission_id"], perm);
    EXPECT_EQ((*line)["answer"]["decision"], decision);
  }
  const std::string no_request = R"({"error":"relay 권한 요청 없음"})";
  EXPECT_EQ(peer("peer.key", {"respond", newer, std::string(32, '0'), "approve"}).second,
            std::vector<std::string>{no_request});
  ASSERT_TRUE(host.write("retire " + perm + "\n").ok());
  while (auto line = next_json(host)) {
    if (line->contains("retired")) break;
  }
  EXPECT_EQ(peer("peer.key", {"respond", newer, perm, "approve"}).second, std::vector<std::string>{no_request});

  // The empty-id subscriber saw only its own events.
  ASSERT_TRUE(host.write("ask  last\n").ok());
  while (auto event = next_json(none)) {
    EXPECT_EQ(base::json::get_string(*event, "session_id"), "");
    if (base::json::get_string(*event, "prompt") == "last") break;
  }

  // Sizes and shapes of requests.
  auto listed = [](const std::vector<std::string>& lines) {
    return lines.size() == 1 && lines[0].rfind(R"({"sessions":)", 0) == 0;
  };
  EXPECT_TRUE(listed(peer("peer.key", {"raw", "--kind", "0", "--pad", "65536"}).second));
  EXPECT_EQ(peer("peer.key", {"raw", "--kind", "0", "--pad", "65537"}).first, 3);
  EXPECT_EQ(peer("peer.key", {"garbage"}).first, 3);
  EXPECT_TRUE(listed(peer("peer.key", {"raw", "--kind", "9"}).second));

  // An unpaired key gets nothing.
  auto [stranger_code, stranger] = peer("stranger.key", {"send", newer, "sneak"});
  EXPECT_NE(stranger_code, 0);
  EXPECT_TRUE(stranger.empty());

  // Remote access off.
  ASSERT_TRUE(host.write("remote off\n").ok());
  while (auto line = next_json(host)) {
    if (line->contains("remote")) break;
  }
  EXPECT_EQ(peer("peer.key", {"list"}).second, std::vector<std::string>{R"({"error":"relay 원격 접근 꺼짐"})"});
  // The switch ends the device's connections, its subscriptions with them.
  EXPECT_TRUE(ends(a));
  EXPECT_EQ(peer("peer.key", {"send", newer, "late"}).second,
            std::vector<std::string>{R"({"error":"relay 원격 접근 꺼짐"})"});

  host.close_stdin();
  // No prompt reached the host after the first one: neither the stranger's nor the late one.
  while (auto line = next_json(host, 2s)) EXPECT_FALSE(line->contains("prompt")) << base::json::compact(*line);
  for (bp::PipedChild* child : {&a, &b, &none}) child->kill_group(SIGTERM);
  host.kill_group(SIGTERM);
}

// A device removed (by Settings' Remove, or by editing relay_peers.json) loses its
// subscription and its connection, and its next request is refused.
TEST_F(TwoProcess, ARemovedDeviceLosesItsStreamAndIsRefused) {
  if (!fs::exists(testsupport::bwprobe_path())) {
    if (testsupport::in_ci()) FAIL() << "bwprobe not built";
    GTEST_SKIP() << "bwprobe is not part of this build";
  }
  ASSERT_TRUE(session::save_one_session("/proj", "s", {{brackwin_core::state::ChatRole::User, "q"}}).ok());
  const std::string id = session::session_uuid("/proj", "s");
  brackwin_settings::Settings settings;
  settings.remote_access = true;
  ASSERT_TRUE(settings.save(brackwin_settings::default_settings_file()).ok());
  struct Case {
    const char* how;
    std::function<void(bp::PipedChild& host, const std::string& key_hex)> remove;
  };
  const fs::path peers = data_ / "relay_peers.json";
  const Case cases[] = {
      {"Settings' Remove",
       [](bp::PipedChild& host, const std::string& key_hex) {
         ASSERT_TRUE(host.write("remove " + key_hex + "\n").ok());
         while (auto line = next_json(host)) {
           if (line->contains("removed")) {
             EXPECT_EQ((*line)["removed"], true);
             break;
           }
         }
       }},
      {"relay_peers.json edited", [&](bp::PipedChild&, const std::string&) { testsupport::write_file(peers, "[]"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    fs::remove(peers);
    ASSERT_TRUE(bp::run(probe({"relay", "keygen", (home_ / "peer.key").string()}), 10s)->status.success());
    ASSERT_TRUE(bp::run(probe({"relay", "trust", (home_ / "peer.key").string()}), 10s)->status.success());
    const std::string key_hex = (*base::json::parse(testsupport::read_file(peers)))[0]["key"].get<std::string>();
    auto host = start({"relay", "host"}, true);
    auto first = host.out().read_line(bp::deadline_in(20s));
    ASSERT_TRUE(first.ok() && *first);
    auto sub = start({"relay", "peer", "--key", (home_ / "peer.key").string(), "subscribe", id}, false, true);
    wait_live(host, sub, id);

    c.remove(host, key_hex);
    // Its stream ends with nothing more of the session: the node closes its connection
    // (within a second; the wait is only an upper bound for a loaded machine).
    const auto removed_at = std::chrono::steady_clock::now();
    EXPECT_TRUE(closed_as_not_admitted(sub, 30s));
    std::printf("[ removed ] %s: stream ended after %lld ms\n", c.how,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - removed_at)
                                           .count()));
    auto [code, lines] = peer("peer.key", {"list"});
    EXPECT_NE(code, 0);
    EXPECT_TRUE(lines.empty() || lines[0].find("sessions") == std::string::npos);
    host.close_stdin();
    host.kill_group(SIGTERM);
  }
}

// A paired device that sends more requests at once than the node has connection
// slots: the ones beyond the slots wait their turn, and every one is answered.
TEST_F(TwoProcess, AThousandParallelRequestsOfAPairedDeviceAreAllAnswered) {
  if (!fs::exists(testsupport::bwprobe_path())) {
    if (testsupport::in_ci()) FAIL() << "bwprobe not built";
    GTEST_SKIP() << "bwprobe is not part of this build";
  }
  ASSERT_TRUE(session::save_one_session("/proj", "s", {{brackwin_core::state::ChatRole::User, "q"}}).ok());
  brackwin_settings::Settings settings;
  settings.remote_access = true;
  ASSERT_TRUE(settings.save(brackwin_settings::default_settings_file()).ok());
  ASSERT_TRUE(bp::run(probe({"relay", "keygen", (home_ / "peer.key").string()}), 10s)->status.success());
  ASSERT_TRUE(bp::run(probe({"relay", "trust", (home_ / "peer.key").string()}), 10s)->status.success());
  // The node as patient as the probe's device (two minutes), so that a loaded machine
  // only slows the burst down.
  auto host = start({"relay", "host", "--handshake-ms", "120000"}, true);
  auto first = host.out().read_line(bp::deadline_in(20s));
  ASSERT_TRUE(first.ok() && *first);

  auto out = bp::run(probe({"relay", "peer", "--key", (home_ / "peer.key").string(), "--parallel", "1000", "list"}));
  ASSERT_TRUE(out.ok()) << out.error().chain();
  EXPECT_EQ(out->out, "{\"answered\":1000,\"failed\":0,\"errors\":{}}\n");
  EXPECT_TRUE(out->status.success());
  host.close_stdin();
  host.kill_group(SIGTERM);
}

}  // namespace
