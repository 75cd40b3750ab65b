#pragma once
// The notes the built-in agent leaves in a reply ("✓ 승인됨 — 실행: ls src", "✕ 거부됨:
// ls src", "⏹ 중단됨", the notice in front of a reply cut to its tail) are stored in
// one form, the catalogue's Korean rows, so that transcripts and paired devices read
// the same text whatever a window's language; a window draws them in its own. A CLI
// pane's notes ("✅ Claude-Sitzung gestartet", an ended session, a failed start) keep the
// language they were written in, which is what the agents read; they are recognised by
// the words of any language's row and drawn in the window's language too.

#include <string>
#include <string_view>

#include "brackwin_core/i18n/i18n.h"

namespace brackwin {

// The mark a built-in reply is stored with while it still streams, in the stored form
// ("\n" + the note + "\n"): a program that ends before the reply does leaves it so on
// disk, and the next start shows what was saved marked as cut off. The save after the
// turn's end stores the reply without it.
std::string cut_off_mark();

// `text` with every note line (a note at the start of a line, after any indentation)
// worded in `lang`; the rest of the text, and a note's detail, as they are.
std::string notes_in_language(std::string_view text, brackwin_core::i18n::Lang lang);
// The same, appended to `out` (whose buffer a caller may keep from one call to the next).
void append_notes_in_language(std::string_view text, brackwin_core::i18n::Lang lang, std::string& out);

}  // namespace brackwin
