#pragma once
// The built-in file tools answer a failure, or a search that found nothing, in their
// catalogue rows' Korean words, which is what the model reads and what the reply stores;
// a tool card shows each such line in the window's language instead.

#include <string>
#include <string_view>

#include "brackwin_core/i18n/i18n.h"

namespace brackwin {

// `output` (a failed call's output, one or more lines) with every line a file tool wrote
// from a catalogue row worded in `lang`; any other line as it is.
// A call that found nothing ("(일치 없음)") is drawn so too, when that line is the call's
// whole output.
std::string tool_failure_in_language(std::string_view output, brackwin_core::i18n::Lang lang);
// `output` of calls that all succeeded: only a call's output that says it found nothing
// is drawn in `lang`; what the calls read or listed is shown as it is.
std::string tool_result_in_language(std::string_view output, brackwin_core::i18n::Lang lang);

}  // namespace brackwin
