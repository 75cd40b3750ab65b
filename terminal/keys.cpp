/*
 * Maps a key press to terminal input in three steps: control codes, then a fixed table, then the
 * typed text. A key matching none gives no value.
 */
#include "terminal/keys.h"

#include <array>
#include <string_view>
#include <utility>

namespace terminal {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

const std::array<std::pair<std::string_view, std::string_view>, 11> kNamedKeys = {{
    {"escape", "\x1b"},
    {"backspace", "\x7f"},
    {"enter", "\r"},
    {"space", " "},
    {"tab", "\t"},
    {"up", "\x1b[A"},
    {"down", "\x1b[B"},
    {"right", "\x1b[C"},
    {"left", "\x1b[D"},
    {"home", "\x1b[H"},
    {"end", "\x1b[F"},
}};

}  // namespace

std::optional<std::string> keystroke_to_bytes(const KeyPress& key) {
  if (key.ctrl && key.key.size() == 1 && is_ascii_letter(key.key[0])) {
    // Keeping the low five bits gives the control code for either case: 'c' (0x63) and 'C' (0x43)
    // both become 0x03.
    return std::string(1, char(key.key[0] & 0x1f));
  }
  for (const auto& [name, bytes] : kNamedKeys) {
    if (key.key == name) return std::string(bytes);
  }
  if (key.text && !key.text->empty()) return *key.text;
  return std::nullopt;
}

}  // namespace terminal
