#pragma once
// The two kinds of answer a built-in tool gives, and the failures shared by the source
// files of the tool set.

#include <initializer_list>
#include <string>
#include <string_view>

#include "agent/model/model.h"
#include "brackwin_core/i18n/fill.h"

namespace agent::detail {

inline ToolOutput ok(std::string text) { return {std::move(text), false}; }
inline ToolOutput err(std::string text) { return {std::move(text), true}; }

// A tool's line in its catalogue row's Korean words: what the model reads (and has always
// read), and what a tool card finds again to word in the window's language.
inline std::string korean(std::string_view key, std::initializer_list<std::string_view> args = {}) {
  return brackwin_core::i18n::tn(brackwin_core::i18n::Lang::Korean, key, args);
}
inline ToolOutput fail(std::string_view key, std::initializer_list<std::string_view> args = {}) {
  return err(korean(key, args));
}
inline ToolOutput empty_result(std::string_view key, std::initializer_list<std::string_view> args = {}) {
  return ok(korean(key, args));
}

// A path outside the project refused.
inline std::string outside() { return korean("tool.fail.outside"); }
// A pipe, a device, a socket or a folder: never read, because reading one could wait or
// run for ever.
inline std::string not_regular() { return korean("tool.fail.not_regular"); }

}  // namespace agent::detail
