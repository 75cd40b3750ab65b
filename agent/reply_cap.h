#pragma once
// How long a reply may grow. A reply is kept whole (the view folds a long text, so
// drawing it stays cheap); only one that would take more than 4 MiB of memory is cut
// by `cap_message_text`, to a notice and its tail.

#include <cstddef>
#include <string>
#include <string_view>

#include "brackwin_core/i18n/i18n.h"

namespace agent {

inline constexpr size_t kReplyTextLimit = size_t{4} << 20;

// The notice in front of a cut reply, as `lang` words it: "⟦…", the catalogue's text,
// "⟧".
std::string cut_notice_in(brackwin_core::i18n::Lang lang);
// The notice as stored, followed by a line feed: the Korean form, which the view words
// in the window's language as it does the agent's other notes. Replies cut by earlier
// versions carry the same text.
std::string_view cut_notice();

}  // namespace agent
