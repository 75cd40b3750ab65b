#pragma once
// A catalogue text with several arguments filled in one pass.

#include <initializer_list>
#include <string>
#include <string_view>

#include "brackwin_core/i18n/i18n.h"

namespace brackwin_core::i18n {

// The text of `key` with its placeholders filled in one pass, in the order they stand in
// the text: the first gets args[0], the second args[1], …; an argument is never searched
// for placeholders, so a file name holding "{x}" stays as it is (`tf2` would fill it).
// Placeholders beyond the arguments stay.
std::string tn(Lang lang, std::string_view key, std::initializer_list<std::string_view> args);

}  // namespace brackwin_core::i18n
