// Line ends carried across edits: a save of a file that mixes "\r\n" and "\n" (and
// holds lone "\r" characters) changes the bytes of the edited lines only, and new lines
// take the end of the line they came from.

#include "brackwin_core/line_ends.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace brackwin_core::state {
namespace {

// The file's bytes after its text was edited to `edited` (given with "\n" ends).
std::string saved_bytes(const std::string& file, const std::string& edited) {
  const LinedText opened = split_line_ends(file);
  return join_line_ends(edited, carry_line_ends(opened.text, opened.ends, edited));
}

TEST(LineEnds, SplitAndJoinRoundTrip) {
  for (const std::string bytes : {"", "a", "a\r\nb\nc\rd\r\n", "\r\n\n\r\r\n", "x\r\r\ny", "\n\n"}) {
    SCOPED_TRACE(bytes);
    const LinedText t = split_line_ends(bytes);
    EXPECT_EQ(t.ends.size(), static_cast<size_t>(std::count(t.text.begin(), t.text.end(), '\n')));
    EXPECT_EQ(join_line_ends(t.text, t.ends), bytes);
    EXPECT_EQ(saved_bytes(bytes, t.text), bytes);  // nothing edited, nothing changed
  }
}

TEST(LineEnds, EditsChangeOnlyTheLinesTheyTouch) {
  const std::string file = "one\r\ntwo\nthree\rstill\r\nfour\nfive\r\nsix";
  struct Case {
    std::string why;
    std::string edited;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"a character typed on an LF line", "one\ntwo!\nthree\rstill\nfour\nfive\nsix",
       "one\r\ntwo!\nthree\rstill\r\nfour\nfive\r\nsix"},
      {"a character typed on a CRLF line", "one!\ntwo\nthree\rstill\nfour\nfive\nsix",
       "one!\r\ntwo\nthree\rstill\r\nfour\nfive\r\nsix"},
      {"Enter inside a CRLF line: both halves end in CRLF", "o\nne\ntwo\nthree\rstill\nfour\nfive\nsix",
       "o\r\nne\r\ntwo\nthree\rstill\r\nfour\nfive\r\nsix"},
      {"Enter inside an LF line: both halves end in LF", "one\ntw\no\nthree\rstill\nfour\nfive\nsix",
       "one\r\ntw\no\nthree\rstill\r\nfour\nfive\r\nsix"},
      {"Enter at the end of a CRLF line: the new line ends as it", "one\n\ntwo\nthree\rstill\nfour\nfive\nsix",
       "one\r\n\r\ntwo\nthree\rstill\r\nfour\nfive\r\nsix"},
      {"a CRLF line joined with the LF line after it keeps the second end", "onetwo\nthree\rstill\nfour\nfive\nsix",
       "onetwo\nthree\rstill\r\nfour\nfive\r\nsix"},
      {"a line deleted", "one\ntwo\nthree\rstill\nfive\nsix", "one\r\ntwo\nthree\rstill\r\nfive\r\nsix"},
      {"lines pasted after an LF line", "one\ntwo\nA\nB\nthree\rstill\nfour\nfive\nsix",
       "one\r\ntwo\nA\nB\nthree\rstill\r\nfour\nfive\r\nsix"},
      {"the lone CR stays an ordinary character of its edited line", "one\ntwo\nthree\r!still\nfour\nfive\nsix",
       "one\r\ntwo\nthree\r!still\r\nfour\nfive\r\nsix"},
      {"a line added after the last: the last takes the end of the line before it",
       "one\ntwo\nthree\rstill\nfour\nfive\nsix\nseven", "one\r\ntwo\nthree\rstill\r\nfour\nfive\r\nsix\r\nseven"},
      {"a line added at the top takes the first line's end", "zero\none\ntwo\nthree\rstill\nfour\nfive\nsix",
       "zero\r\none\r\ntwo\nthree\rstill\r\nfour\nfive\r\nsix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(saved_bytes(file, c.edited), c.bytes);
  }
}

TEST(LineEnds, AFileRewrittenWholesaleKeepsItsEndsWhereTheyPair) {
  // More changed lines than the diff follows: the text still gets one end per line,
  // and lines left alone at both ends keep theirs.
  std::string file = "head\r\n";
  std::string edited = "head\n";
  for (int i = 0; i < 3000; ++i) {
    file += "old " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    edited += "new " + std::to_string(i) + "\n";
  }
  file += "tail\n";
  edited += "tail\n";
  const std::string bytes = saved_bytes(file, edited);
  EXPECT_EQ(bytes.substr(0, 6), "head\r\n");
  EXPECT_EQ(bytes.substr(bytes.size() - 5), "tail\n");
  EXPECT_EQ(split_line_ends(bytes).text, edited);
  EXPECT_NE(bytes.find("new 1\r\n"), std::string::npos);  // paired with "old 1\r\n"
  EXPECT_NE(bytes.find("new 2\nnew 3\r\n"), std::string::npos);
}

}  // namespace
}  // namespace brackwin_core::state
