#pragma once
// tmux as the reference terminal: one private server per instance, a pane of a fixed
// size that runs a script once the test says go, and its screen read back as text,
// with attributes, and its cursor.

#include <filesystem>
#include <string>
#include <vector>

#include "terminal/term_types.h"

namespace terminal::testing {

// Runs a command line through /bin/sh and returns its standard output.
std::string run_capture(const std::string& command);
std::string shell_quote(const std::string& s);

class TmuxOracle {
 public:
  TmuxOracle();
  ~TmuxOracle();
  TmuxOracle(const TmuxOracle&) = delete;
  TmuxOracle& operator=(const TmuxOracle&) = delete;

  // "tmux -L <socket> -f /dev/null"
  std::string tmux() const;
  // Starts `command` in a rows × cols pane without a status line. The command should
  // begin with `wait_go()` so that it runs only at the final size.
  void start(const std::string& command, int rows, int cols);
  std::string wait_go() const;     // shell text the pane's command runs first
  std::string signal_done() const; // shell text the pane's command runs when done
  void go();
  void wait_done();
  void send_keys(const std::string& keys);  // tmux send-keys arguments, already quoted

  // The pane once two captures in a row agree.
  std::vector<std::string> stable_rows();
  std::vector<std::string> rows(bool escapes = false, bool history = false);
  TermCursor cursor();

 private:
  std::string socket_;
};

struct SgrCell {
  std::string text;
  TermColor fg, bg;
  bool bold = false;
  bool inverse = false;
};
// Reads one line of `capture-pane -p -e` into cells by column.
std::vector<SgrCell> read_sgr_line(const std::string& line);

// Our row texts as tmux prints them: second columns of double-width characters
// skipped, trailing spaces removed.
std::vector<std::string> display_rows(const TermSnapshot& snap);
int display_width(const std::string& cell_text);

}  // namespace terminal::testing
