#pragma once
// Project memory: `.brackwin/memory.md` in the project root, a Markdown list of notes
// that the `remember` tool appends to and the worker puts into every system prompt.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/model/model.h"

namespace agent::memory {

inline constexpr const char* kHeader = "# 프로젝트 메모리 (brackwin)\n\n";
// Content longer than this gets a hint to tidy the file.
inline constexpr size_t kHintAbove = 8000;

// root/.brackwin/memory.md, as a path (nothing is checked).
std::filesystem::path memory_path(const std::filesystem::path& root);

// The `remember` tool: appends "- <note>\n" under the file's lock, through a temporary
// file and a rename that keeps the file's mode. A memory file (or .brackwin) that
// leads outside the root through a symbolic link is not written.
ToolOutput remember(const std::filesystem::path& root, const Json& arguments);

// The whole memory file as UTF-8 text, or nullopt when it is missing, unreadable, not
// UTF-8, or leads outside the root through a symbolic link (it is sent to the model).
std::optional<std::string> read_memory(const std::filesystem::path& root);

// The memory text for the system prompt: the file trimmed; nullopt when blank or
// unreadable. Longer than 6000 bytes: its last 6000 bytes from the first line break
// inside them, after the notice "…(오래된 메모리 생략)\n".
std::optional<std::string> prompt_memory(const std::filesystem::path& root);

}  // namespace agent::memory
