#pragma once
// What one line of a Claude transcript or a Codex rollout contributes, read either by
// the flat reader (falling back to the full parser for what it leaves out) or by the
// full parser alone. Both give the same value for every line.

#include <optional>
#include <string>
#include <string_view>

#include "brackwin_core/detail/json_line.h"

namespace brackwin_core::cli_sessions::detail {

// "user", "assistant", or anything else (absent or not a text included).
enum class Role : uint8_t { Other, User, Assistant };

struct ClaudeLine {
  Role role = Role::Other;  // "/message/role"
  // User: `user_text` of the record. Assistant: the text built from the content's
  // blocks, untrimmed (empty when the content is no array). Other: none.
  std::optional<std::string> text;

  bool operator==(const ClaudeLine&) const = default;
};

struct CodexLine {
  // "type" is "response_item" and "payload" is an object; all else stays at its
  // default when not.
  bool response_item = false;
  Role role = Role::Other;   // "/payload/role"
  bool message = false;      // "/payload/type" is "message"
  bool has_content = false;  // "/payload/content" is present
  std::string text;          // `codex_block_text` of the content

  bool operator==(const CodexLine&) const = default;
};

enum class Reader {
  Fast,      // the flat reader, the full parser for the lines it leaves out
  Full,      // the full parser only
  FlatOnly,  // the flat reader only: none for the lines it leaves out
};

// None when the line is no JSON. `flat` is reused from line to line.
std::optional<ClaudeLine> read_claude_line(std::string_view line, JsonLine& flat, Reader reader = Reader::Fast);
std::optional<CodexLine> read_codex_line(std::string_view line, JsonLine& flat, Reader reader = Reader::Fast);

}  // namespace brackwin_core::cli_sessions::detail
