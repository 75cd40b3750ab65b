#pragma once
// Reading the command-line agents' own session files: titles, conversations, the Codex
// rollout's id and working directory, and the Codex model list. Pure text-to-value
// functions; finding and reading the files is the callers' job. Every function is
// lenient: a line that does not parse, or a member that is missing or of the wrong
// type, only makes that record not count.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "brackwin_core/chat_message.h"

namespace brackwin_core::cli_sessions {

namespace detail {
class JsonLine;
}

// Titles are at most this many Unicode scalar values.
inline constexpr size_t kTitleChars = 60;

// The directory under ~/.claude/projects that holds a project's transcripts, named as
// the agent names it: ASCII letters and digits kept, every other character (one per
// UTF-16 code unit) replaced by "-".
std::string claude_dir_name(std::string_view project_path);

// True when the text, after leading white space, starts with one of the prefixes the
// agents use for context they inject as user messages.
bool is_synthetic(std::string_view text);

// The text of a parsed Claude record's "/message/content": a plain text unchanged
// (also when blank); for an array the joined "text" blocks when not blank.
std::optional<std::string> user_text(const base::json::Json& record);

// Claude transcripts (callers pass the head of the file for a title).
std::optional<std::string> title_from_transcript(std::string_view text);
state::Conversation messages_from_transcript(std::string_view text);

struct CodexMeta {
  std::string id;
  std::string cwd;

  bool operator==(const CodexMeta&) const = default;
};

// The session_meta record on the rollout's first line, if that is what it holds.
std::optional<CodexMeta> codex_meta(std::string_view text);
// The joined texts of the "text", "output_text" and "input_text" parts of an array.
std::string codex_block_text(const base::json::Json& content);
std::optional<std::string> codex_title(std::string_view text);
state::Conversation codex_messages_from_transcript(std::string_view text);

// True when a whole transcript holds a failed turn and no reply: the agent recorded an
// error (Claude: an assistant record marked as an API error; Codex: an error event)
// before it answered anything. Such a session holds nothing to continue, so it is not
// listed among the past sessions.
bool failed_before_reply(std::string_view whole_text, bool codex);

// A transcript's conversation built one line at a time (the same as the two functions
// above on the whole text), so that a long transcript is read in pieces and only its
// messages stay in memory.
class TranscriptMessages {
 public:
  enum class Kind { Claude, Codex };
  explicit TranscriptMessages(Kind kind);
  ~TranscriptMessages();
  TranscriptMessages(const TranscriptMessages&) = delete;
  TranscriptMessages& operator=(const TranscriptMessages&) = delete;
  // One line, without its line feed (a "\r" before it is dropped).
  void add_line(std::string_view line);
  state::Conversation take() { return std::move(out_); }

 private:
  void add_claude_line(std::string_view line);
  void add_codex_line(std::string_view line);

  Kind kind_;
  std::unique_ptr<detail::JsonLine> flat_;
  state::Conversation out_;
};

// The listed model slugs of ~/.codex/models_cache.json by priority, then slug; none
// when the text is not such a cache or lists no model.
std::optional<std::vector<std::string>> codex_model_slugs(std::string_view text);

}  // namespace brackwin_core::cli_sessions
