/*
 * Recognises lines written from catalogue rows and rewrites them in another language, keeping the
 * filled-in parts. The constructor cuts each row's text, per language, into literal pieces; match
 * finds those pieces in a line and captures what lies between them. redraw_line then sets the
 * captured parts between the pieces of the target language's text. The append functions add
 * indentation and line splitting on top, and copy unrecognised lines unchanged.
 */
#include "brackwin/messages/stored_forms.h"

namespace brackwin {

namespace i18n = brackwin_core::i18n;

namespace {

// A row's text split at its placeholders ("{" + a lower-case letter + "}"): the literal
// pieces, one more than the placeholders. Every language keeps a row's placeholders in
// one order, so the n-th part fills the n-th placeholder in any of them.
std::vector<std::string_view> pieces_of(std::string_view text) {
  // The pieces are views, so the text passed in must outlive them. "{a} of {b}" gives "", " of "
  // and "": a placeholder at either end leaves an empty piece there.
  std::vector<std::string_view> pieces;
  size_t from = 0;
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] == '{' && text[i + 2] == '}' && text[i + 1] >= 'a' && text[i + 1] <= 'z') {
      pieces.push_back(text.substr(from, i - from));
      from = i + 3;
      i += 2;
    }
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

}  // namespace

StoredForms::StoredForms(std::span<const StoredForm> forms, std::span<const i18n::Lang> written_in,
                         bool bare_placeholder_start)
    : rows_(forms.begin(), forms.end()) {
  for (size_t row = 0; row < rows_.size(); ++row) {
    for (i18n::Lang lang : written_in) {
      Form form{row, pieces_of(i18n::t(lang, rows_[row].key))};
      const std::string_view start = rows_[row].lead.empty() ? form.pieces.front() : rows_[row].lead;
      if (start.empty()) {
        if (!bare_placeholder_start) continue;
        // An empty start fits any first byte, so the first-byte filter can no longer rule out a
        // line.
        any_start_ = true;
      } else {
        first_byte_[static_cast<unsigned char>(start.front())] = true;
      }
      forms_.push_back(std::move(form));
    }
  }
}

bool StoredForms::match(const Form& form, std::string_view line, std::vector<std::string_view>& args) const {
  const std::string_view lead = rows_[form.row].lead;
  if (!line.starts_with(lead)) return false;
  line.remove_prefix(lead.size());
  const auto& pieces = form.pieces;
  if (!line.starts_with(pieces.front())) return false;
  size_t at = pieces.front().size();
  args.clear();
  if (pieces.size() == 1) return line.size() == at;  // without placeholder: the whole line
  // Each middle piece at its first place after the previous one; the last ends the line.
  for (size_t i = 1; i + 1 < pieces.size(); ++i) {
    // Two adjacent placeholders have no text between them to show where one part ends, so such a
    // form never matches.
    if (pieces[i].empty()) return false;
    const size_t found = line.find(pieces[i], at);
    if (found == std::string_view::npos) return false;
    args.push_back(line.substr(at, found - at));
    at = found + pieces[i].size();
  }
  const std::string_view last = pieces.back();
  // The size test keeps the last piece from overlapping text already consumed: with pieces "a" and
  // "a", the line "a" has at = 1 and needs 2 bytes, so it fails.
  if (line.size() < at + last.size() || !line.ends_with(last)) return false;
  args.push_back(line.substr(at, line.size() - last.size() - at));
  return true;
}

bool StoredForms::redraw_line(std::string_view line, i18n::Lang lang, std::string& out) const {
  if (line.empty() || (!any_start_ && !first_byte_[static_cast<unsigned char>(line.front())])) return false;
  std::vector<std::string_view> args;
  for (const Form& form : forms_) {
    if (!match(form, line, args)) continue;
    out.append(rows_[form.row].lead);
    const auto pieces = pieces_of(i18n::t(lang, rows_[form.row].key));
    for (size_t i = 0; i < pieces.size(); ++i) {
      out.append(pieces[i]);
      if (i < args.size() && i + 1 < pieces.size()) out.append(args[i]);
    }
    return true;
  }
  return false;
}

void StoredForms::append_line_redrawn(std::string_view line, i18n::Lang lang, std::string& out) const {
  const size_t indent = line.find_first_not_of(" \t");
  if (indent != std::string_view::npos) {
    out.append(line.substr(0, indent));
    line.remove_prefix(indent);
    // A failed redraw has appended nothing, so the rest of the line can still be copied below
    // without duplication.
    if (redraw_line(line, lang, out)) return;
  }
  out.append(line);
}

void StoredForms::append_redrawn(std::string_view text, i18n::Lang lang, std::string& out) const {
  size_t line = 0;
  // Equality is allowed so that "a\n" ends with a pass over an empty line and keeps its line
  // break.
  while (line <= text.size()) {
    size_t end = text.find('\n', line);
    if (end == std::string_view::npos) end = text.size();
    append_line_redrawn(text.substr(line, end - line), lang, out);
    if (end == text.size()) break;
    out += '\n';
    line = end + 1;
  }
}

}  // namespace brackwin
