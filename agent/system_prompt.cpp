/*
 * Builds the text a built-in agent run sends ahead of and alongside the user's prompt. system_text
 * is the assembler: it pulls in fixed_instructions and answer_language itself, while the tree,
 * git, memory and date strings arrive ready-made in SystemParts, the last two in the form
 * memory_block and today_text produce. An empty string is the signal for "no such part"
 * throughout. add_attachments stands apart from that path, since it changes the message history
 * instead of the system text.
 */
#include "agent/system_prompt.h"
#include "brackwin_core/i18n/fill.h"

#include <time.h>

#include <array>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "agent/memory.h"
#include "base/file_io.h"
#include "base/utf8.h"

namespace agent {

namespace fs = std::filesystem;

const std::string& fixed_instructions() {
  // Formatted once, on the first call, and kept for the life of the program, so the returned
  // reference stays valid. The literal is a format string: a brace added to the wording must be
  // doubled.
  static const std::string text = fmt::format(
      "You are the brackwin coding agent. Use read_file/write_file/edit_file/list_dir/bash to read, edit, and run "
      "shell commands to complete the user's request. When you need current info, docs, library usage, or know-how, "
      "use web_search (engine auto = DuckDuckGo→Bing; use Bing where DDG is blocked, e.g. China) and read top result "
      "URLs with web_fetch. For GitHub code, web_fetch the {} URL for clean source. When the user asks to manage "
      "boards/schedules, manage the workspace directly with kanban_add/kanban_move/calendar_add/calendar_list. To add "
      "or register something, call the matching *_add tool (e.g. calendar_add with date as plain YYYY-MM-DD) and "
      "confirm from its result — do not just call *_list. (Todos have no tool — the user manages those directly in the "
      "workspace UI.) When you learn a non-obvious, durable fact about this project (conventions, architecture "
      "decisions, build/run steps, pitfalls), save it with the remember tool (skip what's obvious from code/git). After "
      "working, report results concisely. Do not append a ⟦suggest⟧s1⟦/suggest⟧ block unless the user explicitly asks "
      "for follow-up suggestions.",
      kRawSourceHost);
  return text;
}

std::string_view answer_language(brackwin_core::i18n::Lang lang) {
  // Position is the mapping: entry i must be the language whose index() is i. Too many names fail
  // to compile, but too few would leave empty views at the end.
  static constexpr std::array<std::string_view, brackwin_core::i18n::Lang::kCount> names = {
      "English", "Korean",     "Thai",   "Japanese", "Simplified Chinese", "Traditional Chinese", "Vietnamese",
      "Indonesian", "Spanish", "Portuguese", "German", "French", "Hindi", "Arabic", "Russian"};
  return names[lang.index()];
}

std::string today_text(std::chrono::system_clock::time_point now) {
  static constexpr std::array<std::string_view, 7> weekday = {"일", "월", "화", "수", "목", "금", "토"};
  const time_t t = std::chrono::system_clock::to_time_t(now);
  struct tm local {};
  // Fills the caller's own struct instead of the C library's shared one. tm_year counts from 1900,
  // tm_mon from 0 and tm_wday from Sunday, so 126, 11, 12 and weekday 6 print as 2026-12-12(토요일).
  localtime_r(&t, &local);
  return fmt::format("{:04}-{:02}-{:02}({}요일)", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     weekday[static_cast<size_t>(local.tm_wday) % 7]);
}

std::string memory_block(const fs::path& root) {
  const std::optional<std::string> text = memory::prompt_memory(root);
  // Absent and empty memory both give "", which makes system_text leave out the heading as well.
  if (!text || text->empty()) return {};
  return "## 프로젝트 메모리 (.brackwin/memory.md)\n이 프로젝트의 누적 지식이다. 참고하고, 새로 알게 된 비자명한 사실은 "
         "remember 툴로 저장하라.\n" +
         *text;
}

void add_attachments(std::vector<Message>& history, const fs::path& root, const std::vector<std::string>& attachments,
                     brackwin_core::i18n::Lang lang) {
  namespace i18n = brackwin_core::i18n;
  // The check for an empty history is what allows back() at the end.
  if (attachments.empty() || history.empty()) return;
  // The prompt's text blocks are joined as they are: the header starts a paragraph of
  // its own instead of continuing the user's last word.
  std::string block = "\n\n" + std::string(i18n::t(lang, "agent.attachments.header")) + "\n";
  for (const std::string& p : attachments) {
    const fs::path path = fs::path(p).is_absolute() ? fs::path(p) : root / p;
    // Read by its own bytes, named in the text with a name that is not UTF-8 replaced.
    const std::string named = base::utf8::lossy(p);
    // The whole file is read and validated before the size cap applies, so one invalid byte beyond
    // the cap still turns the attachment into an "unreadable" line.
    auto bytes = base::read_whole_file(path);
    std::string why;
    if (!bytes.ok()) {
      why = bytes.error().code() != 0 ? std::strerror(bytes.error().code()) : bytes.error().outermost();
    } else if (!base::utf8::is_valid(*bytes)) {
      why = "stream did not contain valid UTF-8";
    }
    // An empty `why` means success. A failed file leaves its reason in the block and the loop goes
    // on to the next one.
    if (!why.empty()) {
      block += "\n" + i18n::tn(lang, "agent.attachments.unreadable", {named, why}) + "\n";
      continue;
    }
    std::string_view text = *bytes;
    const bool cut = text.size() > kAttachmentBytes;
    // The cut moves back to a character boundary: a three-byte syllable starting at byte 65535 is
    // dropped whole, leaving 65535 bytes.
    if (cut) text = text.substr(0, base::utf8::floor_boundary(text, kAttachmentBytes));
    block += fmt::format("\n{}\n```\n{}\n```\n", i18n::tf(lang, "agent.attachments.file", named), text);
    if (cut) block += std::string(i18n::t(lang, "agent.attachments.cut")) + "\n";
  }
  history.back().blocks.push_back(text_block(std::move(block)));
}

std::string system_text(const SystemParts& parts) {
  // A copy, because the memory is appended to it and the original is shared by every run.
  std::string core = fixed_instructions();
  if (!parts.memory.empty()) core += "\n\n" + parts.memory;
  std::string out;
  if (!parts.tree.empty() && parts.git.empty()) {
    out = parts.tree + "\n\n" + core;
  } else if (!parts.tree.empty()) {
    // With a git block present, the tree is cut right after its closing tag so that git follows on
    // the next line: "…</project-tree>\ntail" and "G" become "…</project-tree>\nG". Without the
    // tag the tree is kept whole.
    std::string_view tree = parts.tree;
    constexpr std::string_view close = "</project-tree>";
    const size_t at = tree.find(close);
    if (at != std::string_view::npos) tree = tree.substr(0, at + close.size());
    out.append(tree).append("\n").append(parts.git).append("\n\n").append(core);
  } else {
    if (!parts.git.empty()) out = parts.git + "\n\n";
    out += core;
  }
  // Added in every case, even when all the optional parts are empty. The earlier parts are joined
  // by appending, not used as format strings, so braces in them stay literal.
  out += fmt::format(
      "\n\nAlways respond in {} (including any suggestions). Today's date is {} (user's local timezone). Compute "
      "relative dates like 'tomorrow / this week / next month' strictly from this date — do not guess the year or "
      "month. Register calendar events as YYYY-MM-DD.",
      answer_language(parts.lang), parts.today);
  return out;
}

}  // namespace agent
