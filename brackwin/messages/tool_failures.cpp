#include "brackwin/messages/tool_failures.h"

#include <array>

#include "brackwin/messages/stored_forms.h"

namespace brackwin {

namespace i18n = brackwin_core::i18n;

namespace {

// A particular row before a general one whose words it starts with.
constexpr StoredForm kFailures[] = {
    {"tool.fail.outside"},  {"tool.fail.no_folder"},       {"tool.fail.write"},      {"tool.fail.read"},
    {"tool.fail.read_binary"}, {"tool.fail.edit_unreadable"}, {"tool.fail.edits_empty"}, {"tool.fail.edit_args"},
    {"tool.fail.missing"},  {"tool.fail.same"},            {"tool.fail.not_found"},  {"tool.fail.ambiguous"},
    {"tool.fail.dir_read"}, {"tool.fail.glob"},            {"tool.fail.unknown_tool"},
};
constexpr std::array<i18n::Lang, 1> kWrittenIn = {i18n::Lang::Korean};

}  // namespace

std::string tool_failure_in_language(std::string_view output, i18n::Lang lang) {
  // Only a failed call's lines are tried, and the tools write whole lines, so a row that
  // begins with its placeholder ("{v} 누락") is recognised as it stands.
  static const StoredForms failures(kFailures, kWrittenIn, true);
  std::string out;
  out.reserve(output.size());
  failures.append_redrawn(output, lang, out);
  return out;
}

}  // namespace brackwin
