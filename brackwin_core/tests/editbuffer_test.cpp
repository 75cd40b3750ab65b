/*
 * Checks a text buffer whose positions are byte offsets into UTF-8 text: caret motions, selection,
 * deletion, undo and redo, and the marked range of an input method. Most tests run a table of
 * cases, each applying one operation to a fresh buffer and comparing the public fields afterwards.
 * The typing tests pass their own clock times, so the grouping of keys into undo steps is checked
 * without waiting. Undo steps hold just the removed and inserted text, which is why order matters:
 * each undo relies on the text being as its step left it.
 */
#include "brackwin_core/editbuffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace brackwin_core::editbuffer {
namespace {

// A new buffer has its caret at the end, so the caret must be moved to where the case starts. The
// move does not extend, which leaves no selection.
EditBuffer at(std::string text, size_t caret) {
  EditBuffer b(std::move(text));
  b.move_to(caret, false);
  return b;
}

// The selection is kept as an ordered pair, and reversed tells that its moving end is sel_start. A
// case that expects 0, 2, true has its anchor at 2 and its caret at 0.
struct MotionCase {
  std::string name;
  std::string text;
  size_t caret;
  std::function<void(EditBuffer&)> op;
  size_t sel_start;
  size_t sel_end;
  bool reversed;
};

TEST(EditBuffer, Motions) {
  const std::string three = "0123456789\nab\nabcdefgh";
  // Offset 19, which is column 5 of the last line, as that line starts at 14. Going up, the
  // two-letter line ends at 13, so the caret stops there. A second step up starts from column 2
  // and lands on 2, since the earlier column 5 is not remembered.
  const size_t after_abcde = three.size() - 3;
  // The caret at byte 6 is at column 2, so moving down from it lands on 7 + 2 = 9. Using the byte
  // column would give 13.
  const std::string wide = "\xea\xb0\x80\xea\xb0\x81\nabcdef";  // two 3-byte characters, then abcdef
  // Moving up from the first line goes to offset 0 and down from the last line to the end of the
  // text. A motion without extending over a selection just collapses it: in the left case the
  // selection is 3 to 4 by then, and the caret stops at 3 and not at 2.
  const std::vector<MotionCase> cases = {
      {"up keeps column", three, after_abcde, [](EditBuffer& b) { b.up(false); }, 13, 13, false},
      {"up twice, no goal column", three, after_abcde,
       [](EditBuffer& b) { b.up(false); b.up(false); }, 2, 2, false},
      {"down counts characters", wide, 6, [](EditBuffer& b) { b.down(false); }, 9, 9, false},
      {"up on first line", "abc\ndef", 2, [](EditBuffer& b) { b.up(false); }, 0, 0, false},
      {"down on last line", "abc\ndef", 5, [](EditBuffer& b) { b.down(false); }, 7, 7, false},
      {"up on first line extends", "abc\ndef", 2, [](EditBuffer& b) { b.up(true); }, 0, 2, true},
      {"down on last line extends", "abc\ndef", 5, [](EditBuffer& b) { b.down(true); }, 5, 7, false},
      {"down onto shorter line", "abcdef\nab", 5, [](EditBuffer& b) { b.down(false); }, 9, 9, false},
      {"home", "ab\ncd", 4, [](EditBuffer& b) { b.home(false); }, 3, 3, false},
      {"end before newline stays", "ab\ncd", 2, [](EditBuffer& b) { b.end(false); }, 2, 2, false},
      {"end", "ab\ncd", 0, [](EditBuffer& b) { b.end(true); }, 0, 2, false},
      {"word_right skips spaces then word", "foo  bar baz", 3, [](EditBuffer& b) { b.word_right(false); }, 8, 8,
       false},
      {"word_left", "foo bar", 7, [](EditBuffer& b) { b.word_left(false); }, 4, 4, false},
      {"left steps a whole character", "a\xea\xb0\x80", 4, [](EditBuffer& b) { b.left(false); }, 1, 1, false},
      {"right steps a 4-byte character", "\xf0\x9f\x98\x80x", 0, [](EditBuffer& b) { b.right(false); }, 4, 4,
       false},
      {"left at 0 stays", "ab", 0, [](EditBuffer& b) { b.left(false); }, 0, 0, false},
      {"right at end stays", "ab", 2, [](EditBuffer& b) { b.right(false); }, 2, 2, false},
      {"left collapses selection to its start", "abcdef", 4,
       [](EditBuffer& b) { b.move_to(2, true); b.right(true); b.left(false); }, 3, 3, false},
      {"right collapses selection to its end", "abcdef", 1,
       [](EditBuffer& b) { b.move_to(4, true); b.right(false); }, 4, 4, false},
      {"extend across the anchor", "abcdef", 3,
       [](EditBuffer& b) { b.right(true); b.left(true); b.left(true); }, 2, 3, true},
      {"move_to clamps", "abc", 0, [](EditBuffer& b) { b.move_to(99, false); }, 3, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditBuffer b = at(c.text, c.caret);
    // Set beforehand so that the last check has something to see cleared. The motions that leave
    // the caret in place must drop the mark too.
    b.marked = Range{0, 0};
    c.op(b);
    EXPECT_EQ(b.sel_start, c.sel_start);
    EXPECT_EQ(b.sel_end, c.sel_end);
    EXPECT_EQ(b.reversed, c.reversed);
    EXPECT_FALSE(b.marked.has_value());
  }
}

TEST(EditBuffer, PlainFunctions) {
  // Trailing whitespace is skipped first, then the word before it, so "foo bar  " gives 4. An
  // offset past the end, such as 99, is clamped, and text of whitespace alone gives 0.
  EXPECT_EQ(word_prev("foo bar", 7), 4u);
  EXPECT_EQ(word_prev("   ", 3), 0u);
  EXPECT_EQ(word_prev("foo bar  ", 99), 4u);
  EXPECT_EQ(word_prev("a\xc2\xa0" "b", 4), 3u);  // no-break space is whitespace
  EXPECT_EQ(word_prev("a\xe3\x80\x80", 4), 0u);  // ideographic space
  // The arguments after the text are line start, line end and a column in characters. Three
  // characters, "ab" and one of three bytes, end at byte 5. A column beyond the line stops at the
  // line end, before the line feed.
  EXPECT_EQ(col_to_off("ab\xea\xb0\x80" "cd", 0, 7, 3), 5u);
  EXPECT_EQ(col_to_off("abc\nxy", 4, 6, 10), 6u);
  EXPECT_EQ(col_to_off("abc\nxy", 4, 6, 0), 4u);
}

// An undo_entries of 0 pins down that a deletion with nothing to delete leaves no empty step on
// the undo stack.
struct DeleteCase {
  std::string name;
  std::string text;
  size_t caret;
  std::function<void(EditBuffer&)> op;
  std::string after;
  size_t caret_after;
  size_t undo_entries;
};

TEST(EditBuffer, Deletions) {
  // On a line break, killing to the line end removes the break itself. With a selection, just the
  // selection goes: "bcd" is removed from "abcdef" and "ef" stays, though the operation was a kill
  // to the line end. Deleting a word backward takes the trailing spaces and the word in one step,
  // from 9 down to 4.
  const std::vector<DeleteCase> cases = {
      {"kill joins lines on a line break", "a\nb", 1, [](EditBuffer& b) { b.kill_to_line_end(); }, "ab", 1, 1},
      {"kill to line end", "abc\nd", 1, [](EditBuffer& b) { b.kill_to_line_end(); }, "a\nd", 1, 1},
      {"kill at end of text does nothing", "ab", 2, [](EditBuffer& b) { b.kill_to_line_end(); }, "ab", 2, 0},
      {"delete_to_line_start", "ab\ncde", 5, [](EditBuffer& b) { b.delete_to_line_start(); }, "ab\ne", 3, 1},
      {"delete_to_line_start at line start does nothing", "ab\ncd", 3,
       [](EditBuffer& b) { b.delete_to_line_start(); }, "ab\ncd", 3, 0},
      {"backspace removes a whole character", "x\xea\xb0\x80", 4, [](EditBuffer& b) { b.delete_backward(); }, "x",
       1, 1},
      {"backspace at 0 does nothing", "ab", 0, [](EditBuffer& b) { b.delete_backward(); }, "ab", 0, 0},
      {"delete forward", "ab", 0, [](EditBuffer& b) { b.delete_forward(); }, "b", 0, 1},
      {"delete forward at end does nothing", "ab", 2, [](EditBuffer& b) { b.delete_forward(); }, "ab", 2, 0},
      {"delete word backward", "foo bar  ", 9, [](EditBuffer& b) { b.delete_word_backward(); }, "foo ", 4, 1},
      {"selection is deleted first", "abcdef", 1,
       [](EditBuffer& b) { b.move_to(4, true); b.kill_to_line_end(); }, "aef", 1, 1},
      {"insert replaces the selection", "abcdef", 5,
       [](EditBuffer& b) { b.move_to(1, true); b.insert("XY"); }, "aXYf", 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditBuffer b = at(c.text, c.caret);
    c.op(b);
    EXPECT_EQ(b.text, c.after);
    EXPECT_EQ(b.caret(), c.caret_after);
    EXPECT_EQ(b.sel_start, b.sel_end);
    EXPECT_EQ(b.undo_stack.size(), c.undo_entries);
  }
}

TEST(EditBuffer, UndoRedo) {
  EditBuffer b("x");
  // Two calls of insert make two steps, unlike text given to type, which may join the step before.
  b.insert("a");
  b.insert("b");
  EXPECT_EQ(b.text, "xab");
  b.undo();
  b.undo();
  EXPECT_EQ(b.text, "x");
  EXPECT_EQ(b.caret(), 1u);
  b.undo();  // nothing left
  EXPECT_EQ(b.text, "x");
  b.redo();
  b.redo();
  EXPECT_EQ(b.text, "xab");
  EXPECT_EQ(b.caret(), 3u);
  b.undo();
  ASSERT_EQ(b.redo_stack.size(), 1u);
  // A new edit after an undo must empty the redo stack, because the undone step no longer fits the
  // changed text.
  b.insert("c");
  EXPECT_TRUE(b.redo_stack.empty());
  EXPECT_EQ(b.text, "xac");
}

TEST(EditBuffer, UndoCapCountsStepsAndRedoIsUncapped) {
  EditBuffer b;
  // Runs kUndoLimit + 1 times, one insert more than the stack keeps. The remainder keeps each
  // insert one byte long, and the first one, "0", is the step that is lost.
  for (int i = 0; i <= static_cast<int>(kUndoLimit); ++i) b.insert(std::to_string(i % 10));
  ASSERT_EQ(b.undo_stack.size(), kUndoLimit);
  const std::string full = b.text;
  for (size_t i = 0; i < kUndoLimit; ++i) b.undo();
  EXPECT_EQ(b.text, "0");  // the oldest step fell off the cap
  b.undo();                // nothing left
  EXPECT_EQ(b.text, "0");
  for (size_t i = 0; i < kUndoLimit; ++i) b.redo();
  EXPECT_EQ(b.text, full);
  EXPECT_EQ(b.caret(), full.size());
}

// Typed text, as the input method hands it in, key by key at the given times (ms).
struct Typed {
  std::string text;
  int at_ms;
};

// Times count from the clock's zero point, so the gaps between keys are exact and do not depend on
// how fast the test runs.
void type_all(EditBuffer& b, const std::vector<Typed>& keys) {
  for (const auto& k : keys) b.type(k.text, Clock::time_point{} + std::chrono::milliseconds(k.at_ms));
}

TEST(EditBuffer, TypingIsOneUndoStepUntilAPauseACaretJumpOrAnotherEdit) {
  struct Case {
    std::string name;
    std::function<void(EditBuffer&)> edits;
    std::string after;
    // Its length is also the expected number of undo steps, newest first, so the last entry is the
    // empty starting text.
    std::vector<std::string> undone;  // the text after each undo
  };
  // The keys come 100 ms apart, and the space between the words does not start a new step.
  std::vector<Typed> hello;
  for (size_t i = 0; i < std::string("hello world").size(); ++i) {
    hello.push_back({std::string(1, "hello world"[i]), static_cast<int>(i) * 100});
  }
  const std::vector<Case> cases = {
      {"a typed line is one step", [&](EditBuffer& b) { type_all(b, hello); }, "hello world", {""}},
      {"a pause starts a new step",
       [](EditBuffer& b) { type_all(b, {{"a", 0}, {"b", 100}, {"c", 100 + 1 + kTypingPause.count()}}); }, "abc",
       {"ab", ""}},
      {"a caret jump starts a new step",
       [](EditBuffer& b) {
         type_all(b, {{"a", 0}, {"b", 10}});
         // The caret ends up where it was, at 2, so the position alone cannot tell that it moved;
         // the motion itself must close the step.
         b.left(false);
         b.right(false);
         type_all(b, {{"c", 20}});
       },
       "abc", {"ab", ""}},
      {"typing elsewhere than the caret's place in the step starts a new step",
       [](EditBuffer& b) {
         type_all(b, {{"a", 0}, {"b", 10}});
         // Writing the fields directly calls no motion that could close the step. Typing must
         // therefore compare the caret with the place where the step ended, here 0 against 2.
         b.sel_start = b.sel_end = 0;  // as a click does
         type_all(b, {{"c", 20}});
       },
       "cab", {"ab", ""}},
      {"a line feed is its own step",
       [](EditBuffer& b) {
         type_all(b, {{"a", 0}});
         // The step is closed on both sides: the line feed does not join "a", and "b" does not
         // join the line feed.
         b.insert("\n");
         type_all(b, {{"b", 20}});
       },
       "a\nb", {"a\n", "a", ""}},
      {"a backspace is its own step",
       [](EditBuffer& b) {
         type_all(b, {{"a", 0}, {"b", 10}});
         b.delete_backward();
         type_all(b, {{"c", 20}});
       },
       "ac", {"a", "ab", ""}},
      {"typing over a selection is a step of its own",
       [](EditBuffer& b) {
         type_all(b, {{"abc", 0}});
         // Selects "bc" backward from 3. "X" replaces it and "Y" joins that same step, so one undo
         // brings back "abc".
         b.move_to(1, true);
         type_all(b, {{"X", 10}, {"Y", 20}});
       },
       "aXY", {"abc", ""}},
      {"a composition inside typed text joins it",
       [](EditBuffer& b) {
         type_all(b, {{"a", 0}});
         // The flag set to true leaves the new text marked, and the next two calls depend on it,
         // as they replace the marked range. The last call passes false to finish the composition.
         // All of it stays in the step of the typed "a", even with the later calls at nine
         // seconds.
         b.edit().type(1, 1, "ㅎ", true, Clock::time_point{} + std::chrono::milliseconds(10));
         b.edit().type(b.marked->start, b.marked->end, "하", true, Clock::time_point{} + std::chrono::seconds(9));
         b.edit().type(b.marked->start, b.marked->end, "한", false, Clock::time_point{} + std::chrono::seconds(9));
       },
       "a한", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditBuffer b;
    c.edits(b);
    EXPECT_EQ(b.text, c.after);
    EXPECT_EQ(b.undo_stack.size(), c.undone.size());
    for (const auto& expected : c.undone) {
      b.undo();
      EXPECT_EQ(b.text, expected);
    }
    // Redo brings every step back.
    for (size_t i = 0; i < c.undone.size(); ++i) b.redo();
    EXPECT_EQ(b.text, c.after);
  }
}

TEST(EditBuffer, UndoRecordsTheEditedRangeNotTheText) {
  std::string big(400000, 'x');
  EditBuffer b(big);
  b.move_to(200000, false);
  b.insert("abc");
  b.move_to(100, false);
  b.move_to(110, true);
  b.delete_backward();
  ASSERT_EQ(b.undo_stack.size(), 2u);
  // The two steps hold 3 inserted and 10 removed bytes, against a text of 400000. A step that
  // copied the text would go far over the bound.
  for (const auto& step : b.undo_stack) EXPECT_LE(step.removed.size() + step.inserted.size(), 10u);
  b.undo();
  b.undo();
  EXPECT_EQ(b.text, big);
  // Undoing the insert puts the caret back where the insert began, not where the later deletion
  // was made.
  EXPECT_EQ(b.caret(), 200000u);
}

TEST(EditBuffer, SpliceInto) {
  EditBuffer b("abcdef");
  // The end lies before the start, which is taken as an empty range at 4: nothing is removed and
  // "XY" goes in there. The caret keeps its offset 6 although text was inserted before it, and no
  // undo step is recorded.
  b.splice_into(4, 2, "XY", true);
  EXPECT_EQ(b.text, "abcdXYef");
  EXPECT_EQ(b.marked, (Range{4, 6}));
  EXPECT_EQ(b.text.substr(b.marked->start, b.marked->end - b.marked->start), "XY");
  EXPECT_EQ(b.caret(), 6u);  // untouched
  EXPECT_TRUE(b.undo_stack.empty());

  b.splice_into(4, 6, "", true);  // empty text clears the mark
  EXPECT_EQ(b.text, "abcdef");
  EXPECT_FALSE(b.marked.has_value());

  // Both offsets are cut to the text length 6, so the text is appended.
  b.splice_into(100, 200, "!", false);  // clamped
  EXPECT_EQ(b.text, "abcdef!");
}

TEST(EditBuffer, OffsetInsideCharacterMovesDown) {
  // A caller's bug: in release builds the offset goes to the previous boundary.
  EditBuffer b("a\xea\xb0\x80" "b");
  // In debug builds the statement runs and dies in a child process, so this buffer is not changed.
  // With NDEBUG it runs right here and moves the caret, which the checks below rely on.
  EXPECT_DEBUG_DEATH(b.move_to(2, false), "");
#ifdef NDEBUG
  EXPECT_EQ(b.caret(), 1u);
  // Offset 3 is inside the character that spans bytes 1 to 4, so both ends go down to 1 and "Z"
  // lands before it.
  b.splice_into(3, 3, "Z", false);
  EXPECT_EQ(b.text, "aZ\xea\xb0\x80" "b");
#endif
}

TEST(EditBuffer, NewBufferHasCaretAtEnd) {
  EditBuffer b("hello");
  EXPECT_EQ(b.sel_start, 5u);
  EXPECT_EQ(b.sel_end, 5u);
  EXPECT_FALSE(b.reversed);
  EXPECT_FALSE(b.marked);
  EXPECT_TRUE(b.undo_stack.empty());
  b.move_to(1, false);
  // Extending from 1 to 4 selects bytes 1 up to but not including 4, which is "ell".
  b.move_to(4, true);
  EXPECT_EQ(b.selected_text(), "ell");
}

}  // namespace
}  // namespace brackwin_core::editbuffer
