#pragma once
// Hand-made CLI transcripts: Claude records and Codex rollout lines.

#include <string>

namespace brackwin::testing {

inline std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A Claude transcript record: a user text or an assistant text block.
inline std::string claude_line(const std::string& role, const std::string& text) {
  if (role == "user") {
    return R"({"type":"user","message":{"role":"user","content":)" + json_text(text) + "}}";
  }
  return R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":)" + json_text(text) +
         "}]}}";
}

inline std::string codex_meta_line(const std::string& id, const std::string& cwd) {
  return R"({"type":"session_meta","payload":{"id":)" + json_text(id) + R"(,"cwd":)" + json_text(cwd) + "}}";
}

inline std::string codex_line(const std::string& role, const std::string& text) {
  const std::string part = role == "user" ? "input_text" : "output_text";
  return R"({"type":"response_item","payload":{"type":"message","role":)" + json_text(role) +
         R"(,"content":[{"type":")" + part + R"(","text":)" + json_text(text) + "}]}}";
}

}  // namespace brackwin::testing
