#pragma once
// The system text of a built-in agent run and the texts it is made of: the fixed
// instructions, the project memory, the answer language with today's date, and the
// attachments block added to the newest message.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent/model/model.h"
#include "brackwin_core/i18n/i18n.h"

namespace agent {

// Where GitHub serves a repository file's plain source.
inline constexpr std::string_view kRawSourceHost = "raw.githubusercontent.com";

inline constexpr size_t kAttachmentBytes = 65536;

// The fixed instruction paragraph.
const std::string& fixed_instructions();

// The model's answer language for an interface language ("English", "Korean", ...).
std::string_view answer_language(brackwin_core::i18n::Lang lang);

// "2026-12-12(토요일)": the date of `now` in the local time zone.
std::string today_text(std::chrono::system_clock::time_point now);

// The memory block for the project at `root`, or "" when there is no memory: the file
// `.brackwin/memory.md` missing, unreadable, blank, or resolving outside the root
// through a symbolic link (a cloned repository must not be able to send the tail of
// any of the user's files to the gateway with every prompt).
std::string memory_block(const std::filesystem::path& root);

// Appends the attachments block to the last message of `history` (nothing when there
// are no attachments or no messages), its header on a line of its own after the
// prompt and its words in `lang`. Relative paths are read under `root`.
void add_attachments(std::vector<Message>& history, const std::filesystem::path& root,
                     const std::vector<std::string>& attachments, brackwin_core::i18n::Lang lang);

struct SystemParts {
  std::string tree;    // the project-tree block, may be empty
  std::string git;     // the git status block, may be empty
  std::string memory;  // the memory block, may be empty
  brackwin_core::i18n::Lang lang;
  std::string today;   // as today_text gives it
};

// Project tree, git status, fixed instructions, memory, then the language and date.
std::string system_text(const SystemParts& parts);

}  // namespace agent
