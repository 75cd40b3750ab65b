#pragma once
// The editing keys every text field of the window shares: the composer, the file
// editor, the palette, search and file-picker queries and the file-name prompt. One
// table, so a chord means the same in each; the clipboard stays each field's own
// operation (the composer's copy also takes the message selection, the editor keeps
// its line ends), so the table only says which one to run.
//
//   switch (field_key(edit, event, FieldLines::Many)) {
//     case FieldKey::Copy: copy_editor(v, app); break;
//     ...
//   }

#include <functional>
#include <cstdint>
#include <string>
#include <string_view>

#include "brackwin_core/editbuffer.h"
#include "ui/element.h"
#include "ui/input.h"

namespace brackwin {

enum class FieldLines : uint8_t { One, Many };

// What a key did: nothing (not an editing key: Enter, Tab, Escape ... stay the
// caller's), an edit or motion already made, or the clipboard operation to run.
enum class FieldKey : uint8_t { None, Done, Copy, Cut, Paste };

// The table, with "Ctrl" the command modifier (Super too):
//   Ctrl+A select all; Ctrl+C, Ctrl+X, Ctrl+V the clipboard; Ctrl+Z undo; Ctrl+Shift+Z
//   and Ctrl+Y redo; Ctrl+Left/Right (and Alt+Left/Right) by word; Ctrl+Home/End and
//   Ctrl+Up/Down to the text's start and end; Ctrl+Backspace/Delete (and Alt+) a word;
//   Ctrl+Shift+Backspace/Delete to the line's start or end; Left, Right, Home, End,
//   Backspace, Delete, and Up/Down in a field of many lines. Shift with any motion
//   extends the selection.
FieldKey field_key(brackwin_core::editbuffer::TextEdit& edit, const ui::KeyDownEvent& event, FieldLines lines);

// The clipboard of a field of one line: copy and cut write the selection; a paste
// comes in as the composer's paste text with its remaining line breaks as spaces.
// `allowed`, when given, refuses a pasted text it rejects as a whole.
void field_clipboard(brackwin_core::editbuffer::TextEdit& edit, FieldKey op, ui::Clipboard& clipboard,
                     const std::function<bool(std::string_view)>& allowed = {});

// A field's line of text as drawn, in a flex row under `id`: the selection on the
// accent colour, and where the selection is empty a caret bar or the caret glyph "▏"
// at the caret.
enum class FieldCaret : uint8_t { None, Bar, Glyph };
ui::Div field_line(const std::string& id, const std::string& text, brackwin_core::editbuffer::Range selection,
                   FieldCaret caret);

}  // namespace brackwin
