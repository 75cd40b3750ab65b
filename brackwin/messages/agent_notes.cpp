#include "brackwin/messages/agent_notes.h"

#include <array>

#include "agent/reply_cap.h"
#include "brackwin_core/chat_session.h"

namespace brackwin {

namespace i18n = brackwin_core::i18n;

namespace {

// The catalogue rows of the notes; a row's Korean text is the stored form, and its
// placeholder (when it has one) stands for the note's detail up to the end of the line.
constexpr std::array<std::string_view, 4> kNoteKeys = {"agent.note.approved", "agent.note.denied",
                                                       "cli.resume.stopped", "agent.reply.cut_off"};

struct Form {
  std::string_view head;  // before the placeholder, or the whole text
  bool whole_line;        // no placeholder: the note is the whole line
};

Form form_of(i18n::Lang lang, std::string_view key) {
  const std::string_view text = i18n::t(lang, key);
  const size_t at = text.find("{v}");
  if (at == std::string_view::npos) return {text, true};
  return {text.substr(0, at), false};
}

}  // namespace

std::string cut_off_mark() { return brackwin_core::session::stored_cut_off_mark(); }

std::string notes_in_language(std::string_view text, i18n::Lang lang) {
  std::string out;
  append_notes_in_language(text, lang, out);
  return out;
}

void append_notes_in_language(std::string_view text, i18n::Lang lang, std::string& out) {
  if (lang == i18n::Lang::Korean) {
    out.append(text);
    return;
  }
  out.reserve(out.size() + text.size());
  // A reply cut to its tail starts with the cut notice, on a line of its own.
  static const std::string stored_cut = agent::cut_notice_in(i18n::Lang::Korean) + "\n";
  if (text.starts_with(stored_cut)) {
    out += agent::cut_notice_in(lang);
    out += '\n';
    text.remove_prefix(stored_cut.size());
  }
  size_t line = 0;
  while (line <= text.size()) {
    size_t end = text.find('\n', line);
    if (end == std::string_view::npos) end = text.size();
    std::string_view rest = text.substr(line, end - line);
    const size_t indent = rest.find_first_not_of(" \t");
    if (indent != std::string_view::npos) {
      out.append(rest.substr(0, indent));
      rest.remove_prefix(indent);
      for (std::string_view key : kNoteKeys) {
        const Form stored = form_of(i18n::Lang::Korean, key);
        if (!rest.starts_with(stored.head) || (stored.whole_line && rest.size() != stored.head.size())) continue;
        out.append(form_of(lang, key).head);
        rest.remove_prefix(stored.head.size());
        break;
      }
    }
    out.append(rest);
    if (end == text.size()) break;
    out += '\n';
    line = end + 1;
  }
}

}  // namespace brackwin
