/*
 * Drives tmux through shell command lines and turns both its screen and ours into comparable rows.
 * A test calls start, go and wait_done in that order, and the pane's script answers over the
 * wait-for channels "go" and "done". Captures then come back as plain rows or, with escapes, go
 * through read_sgr_line, which yields one cell per column. Character widths come from wcwidth,
 * which depends on the locale that display_width sets on its first call.
 */
#include "terminal/tests/tmux_oracle.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cwchar>
#include <sstream>

#include "base/utf8.h"
#include "terminal/tests/pty_test_util.h"

namespace terminal::testing {

// Output is gathered until fread returns 0. The exit status is dropped, so a command that fails
// without printing looks the same as one with no output.
std::string run_capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
      // added and the string reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

TmuxOracle::TmuxOracle() {
  static std::atomic<int> counter{0};
  // The process id separates test binaries running at once, and the counter separates instances
  // within one.
  socket_ = "bwterm-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

TmuxOracle::~TmuxOracle() { run_capture(tmux() + " kill-server 2>/dev/null"); }

std::string TmuxOracle::tmux() const { return "tmux -L " + socket_ + " -f /dev/null"; }
std::string TmuxOracle::wait_go() const { return tmux() + " wait-for go"; }
std::string TmuxOracle::signal_done() const { return tmux() + " wait-for -S done"; }

void TmuxOracle::start(const std::string& command, int rows, int cols) {
  std::string size = " -x " + std::to_string(cols) + " -y " + std::to_string(rows);
  // The window is resized again after the status line goes, since that line may have taken a row
  // from the pane. The escaped semicolons reach tmux as its own command separators.
  run_capture(tmux() + " new-session -d" + size + " " + shell_quote(command) +
              " \\; set-option -g status off \\; resize-window" + size + " 2>&1");
}

void TmuxOracle::go() { run_capture(tmux() + " wait-for -S go"); }
// Blocks until the pane signals, so the command given to start must run signal_done().
void TmuxOracle::wait_done() { run_capture(tmux() + " wait-for done"); }
void TmuxOracle::send_keys(const std::string& keys) { run_capture(tmux() + " send-keys " + keys); }

std::vector<std::string> TmuxOracle::rows(bool escapes, bool history) {
  std::string text = run_capture(tmux() + " capture-pane -p" + (escapes ? " -e" : "") + (history ? " -S -" : ""));
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // With escapes the spaces stay, as they may carry a background colour.
    if (!escapes) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
    }
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> TmuxOracle::stable_rows() {
  std::vector<std::string> last = rows();
  eventually([&] {
    auto now = rows();
    bool same = now == last;
    last = std::move(now);
    return same;
  });
  // If polling ends without two equal captures, this is the latest one.
  return last;
}

TermCursor TmuxOracle::cursor() {
  std::istringstream in(run_capture(tmux() + " display -p '#{cursor_x} #{cursor_y}'"));
  int x = 0, y = 0;
  in >> x >> y;
  // tmux prints the column first, while TermCursor takes the row first.
  return TermCursor{uint16_t(y), uint16_t(x)};
}

int display_width(const std::string& cell_text) {
  static const bool locale_set = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  (void)locale_set;
  if (cell_text.empty()) return 1;
  // Only the first code point is measured, so combining marks after it add no width. Unprintable
  // characters, for which wcwidth gives -1, count as one column.
  int w = ::wcwidth(wchar_t(base::utf8::decode_at(cell_text, 0)));
  return w < 0 ? 1 : w;
}

std::vector<std::string> display_rows(const TermSnapshot& snap) {
  std::vector<std::string> rows;
  for (uint16_t r = 0; r < snap.rows; ++r) {
    std::string text;
    for (uint16_t c = 0; c < snap.cols; ++c) {
      const std::string& t = snap.at(r, c).contents;
      text += t;
      if (display_width(t) == 2) ++c;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    rows.push_back(text);
  }
  return rows;
}

namespace {

void apply_sgr(const std::vector<int>& params, SgrCell& pen) {
  for (size_t i = 0; i < params.size(); ++i) {
    int p = params[i];
    // Moves i past the colour's arguments so they are not read as attributes. For 38;5;196;1 it
    // sets foreground 196 and leaves i at 2, and the loop's own step then reaches the 1 for bold.
    // A colour cut short leaves i and the target unchanged.
    auto extended = [&](TermColor& target) {
      if (i + 2 < params.size() && params[i + 1] == 5) {
        target = TermColor::indexed(uint8_t(params[i + 2]));
        i += 2;
      } else if (i + 4 < params.size() && params[i + 1] == 2) {
        target = TermColor::rgb(uint8_t(params[i + 2]), uint8_t(params[i + 3]), uint8_t(params[i + 4]));
        i += 4;
      }
    };
    if (p == 0) {
      pen = SgrCell{};
    } else if (p == 1) {
      pen.bold = true;
    } else if (p == 22) {
      pen.bold = false;
    } else if (p == 7) {
      pen.inverse = true;
    } else if (p == 27) {
      pen.inverse = false;
    } else if (p >= 30 && p <= 37) {
      pen.fg = TermColor::indexed(uint8_t(p - 30));
    } else if (p >= 90 && p <= 97) {
      pen.fg = TermColor::indexed(uint8_t(p - 90 + 8));
    } else if (p == 39) {
      pen.fg = TermColor::default_color();
    } else if (p >= 40 && p <= 47) {
      pen.bg = TermColor::indexed(uint8_t(p - 40));
    } else if (p >= 100 && p <= 107) {
      pen.bg = TermColor::indexed(uint8_t(p - 100 + 8));
    } else if (p == 49) {
      pen.bg = TermColor::default_color();
    } else if (p == 38) {
      extended(pen.fg);
    } else if (p == 48) {
      extended(pen.bg);
    }
  }
}

}  // namespace

std::vector<SgrCell> read_sgr_line(const std::string& line) {
  std::vector<SgrCell> cells;
  SgrCell pen;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      size_t end = i + 2;
      while (end < line.size() && !(line[end] >= 0x40 && line[end] <= 0x7e)) ++end;
      if (end < line.size() && line[end] == 'm') {
        std::vector<int> params;
        std::string body = line.substr(i + 2, end - i - 2);
        std::istringstream in(body);
        std::string part;
        while (std::getline(in, part, ';')) params.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
        // A bare ESC[m has no parameters and means a reset, the same as 0.
        if (params.empty()) params.push_back(0);
        apply_sgr(params, pen);
      }
      // Sequences other than SGR are skipped whole. An unterminated one puts i past the end, which
      // stops the loop.
      i = end + 1;
      continue;
    }
    size_t len = 0;
    char32_t cp = base::utf8::decode_at(line, i, &len);
    // Taking at least one byte keeps the loop moving even if the decoder reports length 0.
    std::string ch = line.substr(i, std::max<size_t>(len, 1));
    i += std::max<size_t>(len, 1);
    int w = ::wcwidth(wchar_t(cp));
    // A combining mark joins the cell before it, so cell indexes stay equal to columns. At the
    // start of a line it gets its own cell.
    if (w == 0 && !cells.empty()) {
      cells.back().text += ch;
      continue;
    }
    SgrCell cell = pen;
    cell.text = ch;
    cells.push_back(cell);
    if (w == 2) {
      // The filler for the second column keeps later cells at their true column.
      SgrCell cont = pen;
      cont.text = " ";
      cells.push_back(cont);
    }
  }
  return cells;
}

}  // namespace terminal::testing
