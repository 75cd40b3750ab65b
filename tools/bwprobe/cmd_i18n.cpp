// bwprobe i18n LANG: every interface key with its text in one language, one per line,
// so a reader can review a whole language at once.

#include <cstdio>
#include <string>
#include <string_view>

#include "brackwin_core/i18n/i18n.h"
#include "tools/bwprobe/probe.h"

namespace {

namespace i18n = brackwin_core::i18n;

// Keeps one line per key: a line break inside a text is shown as "\n".
std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

BWPROBE_COMMAND(i18n, "LANG (en ko th ja zh zh-hant vi id es pt de fr hi ar ru)") {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: bwprobe i18n LANG\n");
    return 2;
  }
  i18n::Lang lang = i18n::Lang::from_key(args[0]);
  // from_key reads any unknown code as English; a probe should say so instead.
  if (lang == i18n::Lang::English && args[0] != "en") {
    std::fprintf(stderr, "bwprobe i18n: unknown language code '%s'; codes:", args[0].c_str());
    for (i18n::Lang l : i18n::kAllLangs) std::fprintf(stderr, " %.*s", static_cast<int>(l.key().size()), l.key().data());
    std::fprintf(stderr, "\n");
    return 2;
  }
  for (std::string_view key : i18n::keys()) {
    std::string text = one_line(i18n::t(lang, key));
    std::printf("%.*s\t%s\n", static_cast<int>(key.size()), key.data(), text.c_str());
  }
  return 0;
}
