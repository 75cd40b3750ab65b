/*
 * Lists chat sessions and gives the messages of one, from the program's own session index and from
 * the transcripts that Claude and Codex keep under the home directory. An id's prefix says where
 * it belongs: "claude:" and "codex:" ids are looked up by listing the transcripts again, others in
 * the index. No state is kept between calls, so each one reads the disk anew. Both sources end in
 * the same relay types, and a message reply is cut to a size limit before it is returned.
 */
#include "brackwin_core/relay_sessions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

#include "base/file_io.h"
#include "base/json.h"
#include "base/utf8.h"
#include "brackwin_core/cli_sessions.h"
#include "brackwin_core/legacy_sessions.h"
#include "relay/reply_size.h"

namespace brackwin_core::relay_sessions {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kClaudePrefix = "claude:";
constexpr std::string_view kCodexPrefix = "codex:";

// substr stops at the end of `s`, so a string shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  return fs::path(home);
}

// The first line: up to the first line feed, without it and a carriage return before it.
std::string_view first_line(std::string_view text) {
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return text;
  std::string_view line = text.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// "cwd" of the first line that is a JSON object with a non-empty string "cwd".
std::optional<std::string> cwd_from_head(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    auto parsed = base::json::parse(line, base::json::Duplicates::Allow);
    // Blank lines are passed over here, and so is a last line that the head's byte limit cut in
    // the middle of its object.
    if (!parsed || !parsed.value().is_object()) continue;
    auto cwd = base::json::get_string(parsed.value(), "cwd");
    if (cwd && !cwd->empty()) return cwd;
  }
  return std::nullopt;
}

// Reads one level of project folders and the ".jsonl" files directly in each. A folder that cannot
// be listed is skipped and the others still count.
void enumerate_claude(const fs::path& projects, bool with_titles, std::vector<CliEntry>& out) {
  std::error_code ec;
  fs::directory_iterator dirs(projects, ec);
  if (ec) return;
  for (; dirs != fs::directory_iterator(); dirs.increment(ec)) {
    if (ec) break;
    // Its own error code, so that one entry whose type cannot be read does not end the walk
    // through the check of `ec`.
    std::error_code type_ec;
    if (!dirs->is_directory(type_ec)) continue;
    const std::string dir_name = dirs->path().filename().string();
    std::string fallback;
    if (base::utf8::is_valid(dir_name)) {
      fallback = dir_name;
      // A folder "-home-me-app" gives "/home/me/app". A dash that belonged to the name becomes a
      // slash as well, so this is just the fallback for a transcript whose head names no "cwd".
      std::replace(fallback.begin(), fallback.end(), '-', '/');
    }
    std::error_code list_ec;
    fs::directory_iterator files(dirs->path(), list_ec);
    if (list_ec) continue;
    for (; files != fs::directory_iterator(); files.increment(list_ec)) {
      if (list_ec) break;
      const fs::path& path = files->path();
      if (path.extension() != ".jsonl") continue;
      const std::string stem = path.stem().string();
      if (stem.empty() || !base::utf8::is_valid(stem)) continue;
      CliEntry entry;
      entry.project = fallback;
      // Without titles the file is not opened, since the id comes from its name. A lookup by id
      // thus also finds sessions that the list leaves out for want of a title.
      if (with_titles) {
        const std::string head = read_head(path, kClaudeHeadBytes);
        auto title = cli_sessions::title_from_transcript(head);
        if (!title) continue;
        entry.title = std::move(*title);
        if (auto cwd = cwd_from_head(head)) entry.project = std::move(*cwd);
      }
      entry.id = std::string(kClaudePrefix) + stem;
      entry.path = path;
      entry.mtime = mtime_ms(path);
      entry.codex = false;
      out.push_back(std::move(entry));
    }
  }
}

void enumerate_codex(const fs::path& sessions, bool with_titles, std::vector<CliEntry>& out) {
  std::vector<fs::path> rollouts;
  collect_codex_rollouts(sessions, rollouts);
  for (const fs::path& path : rollouts) {
    // Read even when no titles are wanted: a rollout's id stands in its first line, not in its
    // file name. The longer read for the title comes after the id is known to be there.
    const std::string head = read_head(path, kRolloutMetaBytes);
    auto meta = cli_sessions::codex_meta(first_line(head));
    if (!meta || meta->id.empty()) continue;
    CliEntry entry;
    if (with_titles) {
      auto title = cli_sessions::codex_title(read_head(path, kRolloutTitleBytes));
      if (!title) continue;
      entry.title = std::move(*title);
    }
    entry.id = std::string(kCodexPrefix) + meta->id;
    entry.project = std::move(meta->cwd);
    entry.path = path;
    entry.mtime = mtime_ms(path);
    entry.codex = true;
    out.push_back(std::move(entry));
  }
}

void collect(const fs::path& dir, std::vector<fs::path>& paths, int depth) {
  // Tested on entry and again for each directory entry, because a nested call adds to the same
  // list and may fill it.
  if (paths.size() >= kMaxRollouts) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (paths.size() >= kMaxRollouts) return;
    std::error_code type_ec;
    // The entry itself, not what a link points to: following links lets a link back up
    // the tree recurse without end.
    const fs::file_status own = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(own)) {
      // The starting folder has depth 0, so with a limit of 3 folders at depths 0, 1 and 2 are
      // read and deeper ones are not.
      if (depth + 1 < kMaxRolloutDepth) collect(it->path(), paths, depth + 1);
      continue;
    }
    // A link to a folder is neither entered nor taken as a rollout, whatever its name. A link to a
    // file goes on to the name test.
    if (fs::is_symlink(own)) {
      std::error_code target_ec;
      if (fs::is_directory(fs::status(it->path(), target_ec))) continue;
    }
    const std::string name = it->path().filename().string();
    if (base::utf8::is_valid(name) && starts_with(name, "rollout-") && ends_with(name, ".jsonl")) {
      paths.push_back(it->path());
    }
  }
}

// Keeps the newest messages whose encoded reply stays within kMaxReplyBytes. The
// builder of the encoder aborts the process past 2 GiB, and no peer reads a reply of
// that size anyway.
void cap_reply(std::vector<relay::Message>& messages) {
  // Counts from the newest message back. With a limit of 100, a base of 10 and sizes 50, 40, 30
  // the total goes 40, 80, then 130 would be too much, so the first message is dropped. If the
  // newest alone does not fit, the reply is empty.
  size_t total = relay::kMessagesReplyBaseBound;
  size_t keep_from = messages.size();
  while (keep_from > 0) {
    const size_t next = relay::message_size_bound(messages[keep_from - 1]);
    if (total + next > kMaxReplyBytes) break;
    total += next;
    --keep_from;
  }
  if (keep_from > 0) messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(keep_from));
}

relay::Message text_message(uint64_t position, bool assistant, std::string text) {
  relay::Message m;
  // The place in the whole conversation, set before cap_reply drops older messages: a shortened
  // reply may start at "12", and its ids still match those of a full one.
  m.id = std::to_string(position);
  m.role = assistant ? 1 : 0;
  m.parts.push_back(relay::MsgPart{"text", std::move(text), std::nullopt});
  return m;
}

std::vector<relay::Message> cli_messages(std::string_view session_id) {
  std::vector<CliEntry> entries = enumerate_cli(false);
  // The id is compared with those of the files found and never made into a path. Should two files
  // carry the same id, the first one listed wins.
  auto found = std::find_if(entries.begin(), entries.end(), [&](const CliEntry& e) { return e.id == session_id; });
  if (found == entries.end()) return {};
  auto read = base::read_whole_file(found->path);
  // A file that cannot be read counts as an empty transcript.
  const std::string text = read ? std::move(read).value() : std::string();
  state::Conversation conversation = found->codex ? cli_sessions::codex_messages_from_transcript(text)
                                                  : cli_sessions::messages_from_transcript(text);
  std::vector<relay::Message> out;
  out.reserve(conversation.size());
  for (size_t i = 0; i < conversation.size(); ++i) {
    out.push_back(text_message(i, conversation[i].role == state::ChatRole::Assistant,
                               std::move(conversation[i].text)));
  }
  return out;
}

std::vector<relay::Message> builtin_messages(std::string_view session_id) {
  session::maybe_migrate();
  const std::vector<session::SessionMeta> index = session::load_index();
  auto found = std::find_if(index.begin(), index.end(),
                            [&](const session::SessionMeta& m) { return m.uuid == session_id; });
  if (found == index.end()) return {};
  // Conversations are loaded by project and label, so the index is needed to turn the uuid into
  // that pair.
  const state::Conversation conversation = session::load_one_by_label(found->project, found->label);
  std::vector<relay::Message> out;
  out.reserve(conversation.size());
  for (size_t i = 0; i < conversation.size(); ++i) out.push_back(chat_to_message(i, conversation[i]));
  return out;
}

}  // namespace

std::vector<relay::SessionInfo> list_sessions() {
  session::maybe_migrate();
  std::vector<relay::SessionInfo> all;
  for (const session::SessionMeta& meta : session::load_index()) all.push_back(meta_to_info(meta));
  for (CliEntry& entry : enumerate_cli(true)) {
    // A transcript has one known time, its file's last change, which fills both time fields.
    all.push_back(relay::SessionInfo{std::move(entry.id), std::move(entry.title), std::move(entry.project),
                                     entry.mtime, entry.mtime});
  }
  std::stable_sort(all.begin(), all.end(), [](const relay::SessionInfo& a, const relay::SessionInfo& b) {
    // Newest first; equal times fall back to the id, so the order does not depend on how the file
    // system lists its folders.
    if (a.updated_ms != b.updated_ms) return a.updated_ms > b.updated_ms;
    return a.id < b.id;  // char_traits<char> compares as unsigned bytes
  });
  // After the sort, so that the sessions cut off are the oldest.
  if (all.size() > kMaxListed) all.resize(kMaxListed);
  return all;
}

std::vector<relay::Message> messages_for(std::string_view session_id) {
  std::vector<relay::Message> out = starts_with(session_id, kClaudePrefix) || starts_with(session_id, kCodexPrefix)
                                        ? cli_messages(session_id)
                                        : builtin_messages(session_id);
  cap_reply(out);
  return out;
}

std::vector<CliEntry> enumerate_cli(bool with_titles) {
  std::vector<CliEntry> out;
  auto home = home_dir();
  // Without HOME there are no transcripts to list, and the built-in sessions are still served.
  if (!home) return out;
  enumerate_claude(*home / ".claude" / "projects", with_titles, out);
  enumerate_codex(*home / ".codex" / "sessions", with_titles, out);
  return out;
}

relay::SessionInfo meta_to_info(const session::SessionMeta& meta) {
  const double at = static_cast<double>(meta.updated_at);
  return relay::SessionInfo{meta.uuid, meta.label, meta.project, at, at};
}

relay::Message chat_to_message(uint64_t position, const state::ChatMessage& message) {
  return text_message(position, message.role == state::ChatRole::Assistant, message.text);
}

// Appends to `paths`; what the list already holds counts towards kMaxRollouts.
void collect_codex_rollouts(const fs::path& dir, std::vector<fs::path>& paths) { collect(dir, paths, 0); }

std::string read_head(const fs::path& path, size_t max) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string buffer(max, '\0');
  // A single read, which may give fewer bytes than `max`. An error is treated like an empty file.
  ssize_t got = ::read(fd, buffer.data(), max);
  ::close(fd);
  buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
  if (base::utf8::is_valid(buffer)) return buffer;
  // The limit may fall inside a character: "é" takes two bytes, and its first alone is not valid
  // UTF-8. The text is repaired rather than refused, so the whole lines before the cut stay
  // usable.
  return base::utf8::lossy(buffer);
}

double mtime_ms(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0.0;
  // A time before 1970 would wrap to a huge number in the unsigned arithmetic below and sort as
  // the newest. As 0 it sorts last, like a file whose time cannot be read.
  if (st.st_mtim.tv_sec < 0) return 0.0;
  // 1700000000 s and 123456789 ns give 1700000000123 ms, well within what a double holds exactly.
  const uint64_t ms = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000u + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000u;
  return static_cast<double>(ms);
}

}  // namespace brackwin_core::relay_sessions
