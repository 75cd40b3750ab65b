#include "brackwin/messages/tool_failures.h"

#include <array>
#include <vector>

#include "brackwin/messages/stored_forms.h"

namespace brackwin {

namespace i18n = brackwin_core::i18n;

namespace {

// A particular row before a general one whose words it starts or ends with.
constexpr StoredForm kFailures[] = {
    {"tool.fail.outside"},
    {"tool.fail.no_folder"},
    {"tool.fail.write"},
    {"tool.fail.read"},
    {"tool.fail.read_binary"},
    {"tool.fail.edit_unreadable"},
    {"tool.fail.edits_empty"},
    {"tool.fail.edit_args"},
    {"tool.fail.edit_item_args"},  // ends as "{v} 누락" does
    {"tool.fail.missing"},
    {"tool.fail.same"},
    {"tool.fail.not_found"},
    {"tool.fail.ambiguous"},
    {"tool.fail.dir_read"},
    {"tool.fail.glob"},
    {"tool.fail.unknown_tool"},
    {"tool.fail.not_regular"},
    {"tool.fail.too_large"},
    {"tool.fail.file_read"},
    {"tool.fail.offset_past_end"},
    {"tool.fail.root"},
    {"tool.fail.output_mode"},
    {"tool.fail.regex"},
    {"tool.fail.regex_hint"},
    {"tool.fail.empty_query"},
    {"tool.fail.recall"},
    {"tool.fail.recall_reply"},
    {"tool.fail.lsp_operation"},
    {"tool.fail.lsp_no_server"},
    {"tool.fail.lsp_not_regular"},  // the three before "LSP 파일 열기 실패: {v}"
    {"tool.fail.lsp_too_large"},
    {"tool.fail.lsp_missing"},
    {"tool.fail.lsp_open"},
    {"tool.fail.lsp_connect"},
    {"tool.fail.lsp"},
    {"tool.fail.astgrep_lang"},
};
// A call that found nothing answers with one of these as its whole output.
constexpr StoredForm kEmptyResults[] = {
    {"tool.empty.file"},    {"tool.empty.glob"},   {"tool.empty.grep"},
    {"tool.empty.astgrep"}, {"tool.empty.recall"}, {"tool.empty.recall_off"},
};
constexpr std::array<i18n::Lang, 1> kWrittenIn = {i18n::Lang::Korean};

// Whether line `i` is a call's whole output: the card's one line, or the one line under a
// call's label ("name · argument:") when several calls share the card. Elsewhere such a
// line is a file's or a command's own text, which is shown as it is.
bool whole_output(const std::vector<std::string_view>& lines, size_t i) {
  const bool ends = i + 1 == lines.size() || lines[i + 1].empty();
  const bool starts = i == 0 || (lines[i - 1].ends_with(':') && (i == 1 || lines[i - 2].empty()));
  return starts && ends;
}

std::string redrawn(std::string_view output, i18n::Lang lang, bool failed) {
  // Only a failed call's lines are tried, and the tools write whole lines, so a row that
  // begins with its placeholder ("{v} 누락") is recognised as it stands.
  static const StoredForms failures(kFailures, kWrittenIn, true);
  static const StoredForms empty_results(kEmptyResults, kWrittenIn);
  std::vector<std::string_view> lines;
  for (size_t from = 0;;) {
    const size_t end = output.find('\n', from);
    lines.push_back(output.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  std::string out;
  out.reserve(output.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    if (whole_output(lines, i) && empty_results.redraw_line(lines[i], lang, out)) continue;
    if (failed) {
      failures.append_line_redrawn(lines[i], lang, out);
    } else {
      out.append(lines[i]);
    }
  }
  return out;
}

}  // namespace

std::string tool_failure_in_language(std::string_view output, i18n::Lang lang) { return redrawn(output, lang, true); }

std::string tool_result_in_language(std::string_view output, i18n::Lang lang) { return redrawn(output, lang, false); }

}  // namespace brackwin
