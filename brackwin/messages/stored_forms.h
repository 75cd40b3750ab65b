#pragma once
// Texts the program wrote from a catalogue row (with the row's placeholders filled) are
// found again in a stored text by the row's words, and drawn in another language with
// the same parts in the placeholders. Conversations keep what was written, which is
// what agents and the model read; only the drawing changes.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brackwin_core/i18n/i18n.h"

namespace brackwin {

// One row a text may have been written from.
struct StoredForm {
  std::string_view key;
  // Written in front of the row's text on the same line ("⚠️ "), kept when drawn.
  std::string_view lead = {};
};

class StoredForms {
 public:
  // `forms` in the order they are tried (a particular row before a general one that
  // would also match); `written_in`: the languages a stored text may have used. A row
  // whose text begins with a placeholder is recognised only behind a lead, unless
  // `bare_placeholder_start` allows it (for texts that are only ever such lines).
  StoredForms(std::span<const StoredForm> forms, std::span<const brackwin_core::i18n::Lang> written_in,
              bool bare_placeholder_start = false);

  // When `line` (a whole line, without its line break) is one of the forms: appends it
  // drawn in `lang` to `out` and gives true; else appends nothing.
  bool redraw_line(std::string_view line, brackwin_core::i18n::Lang lang, std::string& out) const;
  // `line` (a whole line, without its line break) appended to `out`, drawn in `lang`
  // when it is one of the forms after its indentation.
  void append_line_redrawn(std::string_view line, brackwin_core::i18n::Lang lang, std::string& out) const;
  // `text` with each line that is one of the forms (after its indentation) drawn in
  // `lang`, appended to `out`.
  void append_redrawn(std::string_view text, brackwin_core::i18n::Lang lang, std::string& out) const;

 private:
  struct Form {
    size_t row;
    std::vector<std::string_view> pieces;  // the literal text around the placeholders
  };
  bool match(const Form& form, std::string_view line, std::vector<std::string_view>& args) const;

  std::vector<StoredForm> rows_;
  std::vector<Form> forms_;
  bool any_start_ = false;        // some form may begin with any byte
  bool first_byte_[256] = {};     // otherwise a line is tried only when it starts so
};

}  // namespace brackwin
