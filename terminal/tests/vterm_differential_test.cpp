// Our screen model against libvterm's screen: generated streams with every family of
// sequences the model understands, and recorded output of real programs, give the same
// cells, colours, attributes, cursor and query answers — fed whole, byte by byte and
// in random pieces — apart from the deliberate differences below.
//
// Deliberate differences, and why:
// - An edit that cuts a double-width character in two (writing over one half, ICH,
//   DCH, ECH or EL beside it) blanks the whole character here, as xterm and tmux do;
//   libvterm leaves the other half standing. Rows where libvterm shows such a half are
//   not compared.
// - The second column of a double-width character carries the character's colours and
//   attributes here, so its background covers both columns; libvterm gives it defaults.
// - Erased cells (ED, EL, ECH, scrolled-in and inserted blanks) take the pen's colours
//   but not its bold or inverse, as xterm and tmux erase; libvterm copies the whole
//   pen, so an erase under SGR 7 shows inverse blanks there. Blank cells compare by
//   background only (a blank shows no foreground).
// - Widths follow the Unicode data of our ICU (as glibc's wcwidth, which the programs
//   writing to the terminal use); libvterm's tables are older. Generated text uses
//   characters both agree on.
// - ICH and DCH work on any row (xterm, tmux); libvterm ignores them on rows outside
//   the scroll region. Generated scroll regions are reset before any ICH or DCH.
// - CUU and CUD stop at the scroll region's edge when the cursor starts inside it
//   (VT100, xterm, tmux); libvterm lets them run to the screen's edge. Generated
//   regions have no CUU or CUD inside them.
// - DECRC with nothing saved restores the defaults (home, default colours) as xterm
//   does; libvterm restores a pen of RGB black on black. Generated streams restore
//   only after a save.
// - Once G0 has been designated (ESC ( with any set), libvterm no longer joins a
//   combining mark to a character in the last column but writes it on the next row;
//   here it joins as always. Generated line drawing goes through G1 and SO.
// - With autowrap off, a double-width character met in the last column is written in
//   the last two columns (xterm); libvterm wraps it to the next row anyway. Generated
//   text has no wide characters while autowrap is off.
// - REP repeats the character printed just before it, with its combining marks, and
//   wraps like text (xterm, tmux); any control in between leaves nothing to repeat
//   (tmux), and in insert mode it inserts as text does. libvterm stops at the end of
//   the row and overwrites. Generated REP stays within the row, insert mode off.
// - DECSC saves origin mode and the character sets with the cursor and DECRC
//   restores them, and a pending wrap with the position (DEC, xterm, tmux); libvterm
//   keeps only position and pen, and its restore leaves the pending wrap the cursor had
//   before. Generated origin mode is left again before the next token, and generated
//   saves and restores (DECSC, DECRC, 1049) follow a BS, which ends any pending wrap.
// - In insert mode a double-width character makes room for both its columns (xterm);
//   libvterm makes room for one and writes over the next character. Generated text
//   has no wide characters in insert mode.
// - U+0080..U+009F written as UTF-8 are C1 controls here (as xterm takes them); libvterm
//   mangles the character before them. Mode 47 switches screens here (xterm, tmux);
//   libvterm ignores it. DECSC keeps one saved cursor per screen (xterm); libvterm has
//   one for both (generated DECSC and DECRC stay on the main screen). CSI s and CSI u save and restore the cursor (xterm without left and
//   right margins, tmux); libvterm takes CSI s for DECSLRM and ignores CSI u. The
//   generator leaves these out; the sequence table tests them.
// - 1049 set while already on the alternate screen changes nothing (xterm, tmux);
//   libvterm saves the cursor and clears the screen again. Generated streams enter
//   the alternate screen only from the main one.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "terminal/pty_process.h"
#include "terminal/screen_model.h"
#include "terminal/tests/vterm_oracle.h"
#include "testsupport/testsupport.h"

namespace terminal {
namespace {

using namespace std::chrono_literals;

std::string escaped(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 0x1b) {
      out += "\\e";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string row_dump(const TermSnapshot& s, uint16_t row) {
  std::string text;
  for (uint16_t c = 0; c < s.cols; ++c) text += s.at(row, c).contents;
  return text;
}

std::string describe(const TermCell& c) {
  auto colour = [](const TermColor& k) {
    switch (k.kind) {
      case TermColor::Kind::Default: return std::string("default");
      case TermColor::Kind::Indexed: return fmt::format("idx {}", k.index);
      case TermColor::Kind::Rgb: return fmt::format("rgb {},{},{}", k.r, k.g, k.b);
    }
    return std::string();
  };
  return fmt::format("'{}' fg {} bg {}{}{}", c.contents, colour(c.fg), colour(c.bg), c.bold ? " bold" : "",
                     c.inverse ? " inverse" : "");
}

// Empty when the screens agree, apart from rows libvterm left with a split character
// and the colours of second halves.
std::string compare(const TermSnapshot& ours, const TermSnapshot& theirs, const testing::VtermScreen& oracle) {
  if (ours.rows != theirs.rows || ours.cols != theirs.cols) return "sizes differ";
  const std::vector<bool> skip_rows = oracle.rows_with_split_wide();
  const std::vector<bool> second_halves = oracle.second_halves();
  for (uint16_t r = 0; r < ours.rows; ++r) {
    if (skip_rows[r]) continue;
    for (uint16_t c = 0; c < ours.cols; ++c) {
      // Widths are checked by the screen model's own tests: libvterm keeps a split
      // character's width where the model has already cut the pair.
      TermCell a_cell = ours.at(r, c), b_cell = theirs.at(r, c);
      a_cell.width = b_cell.width = 1;
      if (a_cell == b_cell) continue;
      if (second_halves[size_t(r) * ours.cols + c] && ours.at(r, c).contents == " ") continue;
      const TermCell& a = ours.at(r, c);
      const TermCell& b = theirs.at(r, c);
      if (a.contents == " " && b.contents == " " && a.bg == b.bg) continue;  // erased
      return fmt::format("row {} col {}: ours {} libvterm {}\n ours:     |{}|\n libvterm: |{}|", r, c,
                         describe(ours.at(r, c)), describe(theirs.at(r, c)), row_dump(ours, r), row_dump(theirs, r));
    }
  }
  if (ours.cursor != theirs.cursor) {
    return fmt::format("cursor: ours {},{} libvterm {},{}", ours.cursor.row, ours.cursor.col, theirs.cursor.row,
                       theirs.cursor.col);
  }
  return {};
}

// ---- generated streams ----

class StreamGen {
 public:
  explicit StreamGen(uint32_t seed) : rng_(seed) {}

  std::vector<std::string> tokens(int count) {
    std::vector<std::string> out(static_cast<size_t>(count));
    for (auto& t : out) token(t);
    return out;
  }

 private:
  int pick(int n) { return int(rng_() % uint32_t(n)); }
  // A parameter: mostly small, sometimes absent, zero or past the screen.
  std::string num(int small) {
    switch (pick(10)) {
      case 0: return "";
      case 1: return "0";
      case 2: return std::to_string(100 + pick(200));
      default: return std::to_string(1 + pick(small));
    }
  }

  void text(std::string& out) {
    static const char* const kWords[] = {"alpha", "b", "word", "the quick", "x", "0123456789", "~!@#$%^&*()_+"};
    static const char32_t kChars[] = {U'\u00E9', U'\u00FC', U'\uAC00', U'\uD55C', U'\u4E2D', U'\u6587', U'\u2500',
                                      U'\u2502', U'\U0001F600', U'\U0001F680', U'\u03B1', U'\u0416'};
    switch (pick(6)) {
      case 0:
      case 1: out += kWords[pick(7)]; break;
      case 2: out += std::string(size_t(1 + pick(100)), char('a' + pick(26))); break;
      case 3: {
        // Wide ones only while autowrap is on and insert mode off: see above.
        static const char32_t kNarrow[] = {U'\u00E9', U'\u00FC', U'\u2500', U'\u2502', U'\u03B1', U'\u0416'};
        base::utf8::append(out, autowrap_ && !insert_ ? kChars[pick(12)] : kNarrow[pick(6)]);
        break;
      }
      case 4:  // a letter with a combining mark
        out += char('a' + pick(26));
        base::utf8::append(out, pick(2) ? U'\u0301' : U'\u0308');
        break;
      default: out += ' '; break;
    }
  }

  void sgr(std::string& out) {
    static const char* const kSimple[] = {"0", "1", "7", "22", "27", "", "39", "49", "2", "3", "4", "9", "23", "24"};
    std::string p;
    switch (pick(8)) {
      case 0: p = kSimple[pick(14)]; break;
      case 1: p = std::to_string(30 + pick(8)); break;
      case 2: p = std::to_string(40 + pick(8)); break;
      case 3: p = std::to_string((pick(2) ? 90 : 100) + pick(8)); break;
      case 4: p = fmt::format("{};5;{}", pick(2) ? 38 : 48, pick(256)); break;
      case 5: p = fmt::format("{};2;{};{};{}", pick(2) ? 38 : 48, pick(256), pick(256), pick(256)); break;
      case 6: p = fmt::format("{}:5:{}", pick(2) ? 38 : 48, pick(256)); break;
      default: p = fmt::format("1;{};{}", 30 + pick(8), 40 + pick(8)); break;
    }
    out += "\x1b[" + p + "m";
  }

  void token(std::string& out) {
    switch (pick(24)) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
      case 5: text(out); break;
      case 6: out += "\r\n"; break;
      case 7: out += "\n\b\t\r"[pick(4)]; break;
      case 8:
      case 9: sgr(out); break;
      case 10: out += fmt::format("\x1b[{}{}", num(30), "ABCDEFGIadef`"[pick(13)]); break;
      case 11: out += fmt::format("\x1b[{};{}{}", num(30), num(90), pick(2) ? 'H' : 'f'); break;
      case 12: out += fmt::format("\x1b[{}{}", pick(3) ? std::to_string(pick(3)) : "", pick(2) ? 'J' : 'K'); break;
      case 13:
        if (pick(4) == 0) {
          // REP right after a character, within the row (see above).
          insert_ = false;
          out += fmt::format("\x1b[4l\r{}{}\x1b[{}b", pick(2) ? "word" : "\x1b)0\x0eq", pick(3) ? "" : "\xcc\x88",
                             pick(4) ? std::to_string(pick(41)) : "");
          if (out.find("\x0e") != std::string::npos) out += "\x0f";
          break;
        }
        out += fmt::format("\x1b[{}{}", num(10), "XPLM@"[pick(5)]);
        break;
      case 14: {
        // A scroll region with a few scrolling moves inside it, then the whole screen
        // again (libvterm ignores ICH and DCH on rows outside the region).
        const int top = 1 + pick(20);
        const int bottom = top + 1 + pick(24 - top);
        out += fmt::format("\x1b[{};{}r\x1b[{};{}H", top, bottom, top + pick(bottom - top + 1), 1 + pick(80));
        for (int n = 1 + pick(6); n > 0; --n) {
          static const char* const kMoves[] = {"\n",      "\x1b" "D", "\x1b" "M", "\x1b" "E", "\x1b[L",
                                               "\x1b[2M", "\x1b[S",   "\x1b[3T",  "text",     "\x1b[1;1H"};
          out += kMoves[pick(10)];
        }
        out += "\x1b[r";
        break;
      }
      case 15: out += std::string("\x1b") + "DME"[pick(3)]; break;
      case 16: out += fmt::format("\x1b[{}{}", num(5), "STIZ"[pick(4)]); break;
      case 17: out += pick(2) ? "\x1bH" : (pick(2) ? "\x1b[g" : "\x1b[3g"); break;
      case 18: {
        if (pick(5) == 0) {
          // Origin mode, left again before any DECSC (see above).
          out += fmt::format("\x1b[?6h\x1b[{};{}H{}\x1b[{}A\x1b[?6l", num(30), num(90), pick(2) ? "origin" : "\n",
                             num(5));
          break;
        }
        static const char* const kModes[] = {"?25", "?7", "?25", "?2004", "4", "?1", "?5"};
        const char* mode = kModes[pick(7)];
        const bool on = pick(2);
        if (std::string_view(mode) == "?7") autowrap_ = on;
        if (std::string_view(mode) == "4") insert_ = on;
        out += fmt::format("\x1b[{}{}", mode, on ? 'h' : 'l');
        break;
      }
      case 19:
        out += alt_ ? "\b\x1b[?1049l" : "\b\x1b[?1049h";
        alt_ = !alt_;
        saved_ = true;
        break;
      case 20:
        // One saved cursor per screen, and a restore only after a save: see above.
        if (!alt_ && (pick(2) || !saved_)) {
          out += "\b\x1b" "7";  // never with a wrap pending
          saved_ = true;
        } else if (!alt_) {
          out += "\b\x1b" "8";
        }
        break;
      case 21: {
        // Line drawing through G1 and SO, back to ASCII after (G0 designation: see above).
        std::string box;
        for (int n = 1 + pick(8); n > 0; --n) box += "jklmnqtuvwx`a"[pick(13)];
        out += "\x1b)0\x0e" + box + "\x0f";
        break;
      }
      case 22:
        out += fmt::format("\x1b]{};title {}{}", pick(2) ? 0 : 2, pick(100), pick(2) ? "\x07" : "\x1b\\");
        break;
      default: out += std::string("\x1b[") + (pick(2) ? "6n" : pick(2) ? "5n" : "c"); break;
    }
  }

  std::mt19937 rng_;
  bool alt_ = false;
  bool autowrap_ = true;
  bool insert_ = false;
  bool saved_ = false;  // 1049 is only entered from the main screen and left from the other
};

struct Fed {
  TermSnapshot snapshot;
  std::string answers;
};

Fed feed_ours(std::string_view bytes, int pieces_mode, std::mt19937& rng) {
  ScreenModel model(24, 80);
  Fed fed;
  model.set_output_sink([&](std::string_view s) { fed.answers += s; });
  if (pieces_mode == 0) {
    model.feed(bytes);
  } else if (pieces_mode == 1) {
    for (char c : bytes) model.feed(std::string_view(&c, 1));
  } else {
    while (!bytes.empty()) {
      size_t n = std::min<size_t>(bytes.size(), 1 + rng() % 40);
      model.feed(bytes.substr(0, n));
      bytes.remove_prefix(n);
    }
  }
  fed.snapshot = model.snapshot();
  return fed;
}

// The first difference between the two models on `bytes`, fed as `mode` says.
std::string difference(std::string_view bytes, int mode, std::mt19937& rng) {
  testing::VtermScreen theirs(24, 80);
  theirs.feed(bytes);
  Fed ours = feed_ours(bytes, mode, rng);
  std::string diff = compare(ours.snapshot, theirs.snapshot(), theirs);
  if (diff.empty() && ours.answers != theirs.answers()) {
    diff = fmt::format("answers: ours '{}' libvterm '{}'", escaped(ours.answers), escaped(theirs.answers()));
  }
  return diff;
}

std::string joined(const std::vector<std::string>& tokens) {
  std::string out;
  for (const auto& t : tokens) out += t;
  return out;
}

// Drops tokens one at a time while the difference stays, so that a failure shows a
// short stream.
std::vector<std::string> minimised(std::vector<std::string> tokens) {
  std::mt19937 rng(1);
  for (size_t i = tokens.size(); i-- > 0;) {
    std::vector<std::string> fewer = tokens;
    fewer.erase(fewer.begin() + ptrdiff_t(i));
    if (!difference(joined(fewer), 0, rng).empty()) tokens = std::move(fewer);
  }
  return tokens;
}

// Every stream is also cut at a random point, so that the screens compare with a
// sequence left half-read.
TEST(VtermDifferential, GeneratedStreams) {
  constexpr int kStreams = 2000;
  int compared = 0;
  for (uint32_t seed = 1; seed <= kStreams; ++seed) {
    StreamGen gen(seed);
    const std::vector<std::string> tokens = gen.tokens(150);
    const std::string full = joined(tokens);
    std::mt19937 rng(seed);
    const std::string cut = full.substr(0, rng() % (full.size() + 1));
    for (const std::string* bytes : {&full, &cut}) {
      for (int mode = 0; mode < 3; ++mode) {
        std::string diff = difference(*bytes, mode, rng);
        if (!diff.empty()) {
          std::string shortest = escaped(*bytes);
          if (mode == 0 && bytes == &full) {
            // Shorter streams may break the generator's rules; the hint shows both.
            const std::string small = joined(minimised(tokens));
            shortest = escaped(small) + "\n(shortened from the stream above, where it differs with: " +
                       difference(small, 0, rng) + ")";
          }
          FAIL() << "seed " << seed << (bytes == &cut ? " (cut)" : "") << " feeding mode " << mode << ": " << diff
                 << "\nstream: " << shortest;
        }
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, kStreams * 2 * 3);
}

// ---- recorded output of real programs ----

// Runs `command` through sh on a 24 × 80 pty and returns everything it wrote.
std::string record(const testsupport::TempDir& dir, const std::string& command) {
  auto queue = std::make_shared<WriteQueue>();
  auto out = std::make_shared<std::string>();
  auto mu = std::make_shared<std::mutex>();
  PtySpawn spawn;
  spawn.program = "/bin/sh";
  spawn.args = {"-c", "export LANG=C.UTF-8 TERM=xterm-256color; " + command};
  spawn.cwd = dir.path().string();
  auto process = PtyProcess::spawn(spawn, queue, [out, mu](std::string_view bytes) {
    std::lock_guard lock(*mu);
    out->append(bytes);
  });
  if (!process.ok()) {
    ADD_FAILURE() << process.error().chain();
    return {};
  }
  EXPECT_TRUE((*process)->wait_reader_finished(60s)) << command;
  std::lock_guard lock(*mu);
  return *out;
}

TEST(VtermDifferential, RecordedPrograms) {
  testsupport::TempDir dir;
  for (int i = 0; i < 30; ++i) testsupport::write_file(dir / fmt::format("file{}.txt", i), "x");
  std::filesystem::create_directories(dir / "folder");
  ASSERT_EQ(std::system(("cd " + dir.path().string() + " && git init -q && git -c user.name=t -c user.email=t@t commit -q --allow-empty -m one && git checkout -q -b side && git -c user.name=t -c user.email=t@t commit -q --allow-empty -m two && git checkout -q - && git -c user.name=t -c user.email=t@t commit -q --allow-empty -m three && git -c user.name=t -c user.email=t@t merge -q --no-edit side").c_str()), 0);
  std::string text;
  for (int i = 1; i <= 60; ++i) text += fmt::format("line {} of the file {}\n", i, std::string(size_t(i % 40), '-'));
  testsupport::write_file(dir / "edit.txt", text);

  struct Program {
    const char* name;
    std::string command;
    const char* needs;
    const char* shows;  // in the output, so that the recording is what it should be
  };
  const Program programs[] = {
      {"ls", "ls --color=always -la", "ls", "\x1b["},
      {"git log", "git log --graph --color=always --oneline --all", "git", "\x1b["},
      {"vim", "vim -u NONE -N -n -i NONE -c 'set nu' -c redraw -c 'sleep 100m' -c 'q!' edit.txt", "vim",
       "\x1b[?1049h"},
      {"top", "top -b -n1 | head -30", "top", "PID"},
      {"python3", "python3 -c \"print('한국어 中文 wide'); print('e\\u0301 a\\u0308 combining'); print('\\U0001F600 emoji')\"",
       "python3", "\xcc\x81"},
  };
  for (const Program& program : programs) {
    if (testsupport::find_program(program.needs).empty()) {
      ADD_FAILURE() << program.needs << " not installed";
      continue;
    }
    const std::string bytes = record(dir, program.command);
    ASSERT_NE(bytes.find(program.shows), std::string::npos) << program.name << ": " << escaped(bytes.substr(0, 2000));
    testing::VtermScreen theirs(24, 80);
    theirs.feed(bytes);
    std::mt19937 rng(7);
    for (int mode = 0; mode < 3; ++mode) {
      Fed ours = feed_ours(bytes, mode, rng);
      std::string diff = compare(ours.snapshot, theirs.snapshot(), theirs);
      EXPECT_TRUE(diff.empty()) << program.name << " feeding mode " << mode << ": " << diff
                                << "\nbytes: " << escaped(bytes.substr(0, 4000));
    }
  }
}

}  // namespace
}  // namespace terminal
