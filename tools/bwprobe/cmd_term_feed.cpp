// term-feed FILE [ROWS COLS]: feeds a file to the terminal's screen model and prints
// its rows as a terminal shows them (second columns of double-width characters
// skipped, trailing spaces removed), then the cursor.

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <sstream>

#include "base/utf8.h"
#include "terminal/screen_model.h"
#include "tools/bwprobe/probe.h"

namespace {

int term_feed(const bwprobe::Args& args) {
  if (args.size() != 1 && args.size() != 3) {
    std::fprintf(stderr, "usage: bwprobe term-feed FILE [ROWS COLS]\n");
    return 2;
  }
  int rows = 24, cols = 80;
  if (args.size() == 3) {
    rows = std::atoi(args[1].c_str());
    cols = std::atoi(args[2].c_str());
    if (rows < 1 || rows > 1000 || cols < 1 || cols > 1000) {
      std::fprintf(stderr, "term-feed: ROWS and COLS must be between 1 and 1000\n");
      return 2;
    }
  }
  std::ifstream in(args[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "term-feed: cannot read %s\n", args[0].c_str());
    return 1;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::setlocale(LC_CTYPE, "C.UTF-8");
  terminal::ScreenModel model(static_cast<uint16_t>(rows), static_cast<uint16_t>(cols));
  model.feed(bytes.str());
  terminal::TermSnapshot snap = model.snapshot();
  for (uint16_t r = 0; r < snap.rows; ++r) {
    std::string text;
    for (uint16_t c = 0; c < snap.cols; ++c) {
      const std::string& cell = snap.at(r, c).contents;
      text += cell;
      if (::wcwidth(wchar_t(base::utf8::decode_at(cell, 0))) == 2) ++c;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::printf("%s\n", text.c_str());
  }
  std::printf("cursor %u %u\n", unsigned(snap.cursor.row), unsigned(snap.cursor.col));
  return 0;
}

// Registered by hand: the command name has a dash.
const bwprobe::Registrar term_feed_registrar("term-feed", "FILE [ROWS COLS]", &term_feed);

}  // namespace
