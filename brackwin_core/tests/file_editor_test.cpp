#include "brackwin_core/file_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brackwin_core::state {
namespace {

TEST(FileEditor, OpensWithLineFeedsAndCaretAtStart) {
  struct Case {
    std::string content;
    std::string text;
    bool crlf;
  };
  const std::vector<Case> cases = {
      {"a\r\nb\r\n", "a\nb\n", true},
      {"a\r\nb\nc", "a\nb\nc", true},   // mixed endings
      {"a\rb\n", "a\rb\n", false},      // a lone "\r" is an ordinary character
      {"a\r\r\nb", "a\r\nb", true},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const FileEditor e = FileEditor::create("f.txt", "/p/f.txt", c.content, false);
    EXPECT_EQ(e.buffer.text, c.text);
    EXPECT_EQ(e.saved, c.text);
    EXPECT_EQ(e.crlf, c.crlf);
    // The file shows from its first line, and the caret is there.
    EXPECT_EQ(e.buffer.caret(), 0u);
    EXPECT_TRUE(e.buffer.undo_stack.empty());
    EXPECT_FALSE(e.external_changed);
    EXPECT_FALSE(e.read_only);
    EXPECT_EQ(e.name, "f.txt");
    EXPECT_EQ(e.path, "/p/f.txt");
  }
}

TEST(FileEditor, SavesWithTheFilesLineEndings) {
  FileEditor crlf = FileEditor::create("f", "/f", "one\r\ntwo", false);
  crlf.buffer.move_to(crlf.buffer.text.size(), false);
  crlf.buffer.insert("\nthree\n");
  EXPECT_EQ(crlf.bytes_to_save(), "one\r\ntwo\r\nthree\r\n");
  EXPECT_EQ(crlf.saved, "one\ntwo");  // the caller updates it after writing

  // Each line keeps its own end.
  FileEditor mixed = FileEditor::create("f", "/f", "a\r\nb\nc\r\n", false);
  EXPECT_EQ(mixed.bytes_to_save(), "a\r\nb\nc\r\n");
  mixed.buffer.move_to(3, false);
  mixed.buffer.insert("!");
  auto image = mixed.to_save();
  EXPECT_EQ(image.bytes, "a\r\nb!\nc\r\n");
  mixed.mark_saved(std::move(image));
  EXPECT_EQ(mixed.saved, "a\nb!\nc\n");
  EXPECT_FALSE(mixed.unsaved());
  mixed.buffer.move_to(0, false);
  mixed.buffer.insert("0\n");  // a line added above the first takes its end
  EXPECT_EQ(mixed.bytes_to_save(), "0\r\na\r\nb!\nc\r\n");

  FileEditor plain = FileEditor::create("f", "/f", "x\ry\n", false);
  plain.buffer.move_to(plain.buffer.text.size(), false);
  plain.buffer.insert("z\n");
  EXPECT_EQ(plain.bytes_to_save(), "x\ry\nz\n");

  // The lone "\r" survives a round trip in a crlf file too.
  const FileEditor lone = FileEditor::create("f", "/f", "a\rb\r\n", true);
  EXPECT_TRUE(lone.read_only);
  EXPECT_EQ(lone.bytes_to_save(), "a\rb\r\n");
}

// The outside-change record holds the bytes as read or written, not the decoded text:
// the same text in another encoding or with other line ends is another record.
TEST(FileEditor, RecordsTheBytesLastReadOrWritten) {
  FileEditor e = FileEditor::create("f", "/f", "a\r\nb", false);
  EXPECT_TRUE(e.disk.whole);
  EXPECT_EQ(e.disk.size, 4u);
  EXPECT_EQ(e.disk.hash, disk_hash("a\r\nb"));
  EXPECT_FALSE(e.disk.stamp.has_value());
  EXPECT_NE(disk_hash("a\nb"), disk_hash("a\r\nb"));
  EXPECT_NE(disk_hash("caf\xc3\xa9\n"), disk_hash("caf\xe9\n"));
  EXPECT_FALSE(FileEditor::create("f", "/f", "excerpt", true).disk.whole);

  // A save makes the written bytes the record, its status asked again at the next look,
  // and nothing is told any more.
  e.disk.stamp = DiskStamp{.size = 4};
  e.external_changed = e.overwrite_next = e.disk_gone = true;
  e.seen = DiskStamp{.size = 9};
  e.buffer.insert("x");
  SaveImage image = e.to_save();
  const std::string written = image.bytes;
  e.mark_saved(std::move(image));
  EXPECT_EQ(e.disk.size, written.size());
  EXPECT_EQ(e.disk.hash, disk_hash(written));
  EXPECT_FALSE(e.disk.stamp.has_value());
  EXPECT_FALSE(e.external_changed || e.overwrite_next || e.disk_gone || e.seen.has_value());
}

}  // namespace
}  // namespace brackwin_core::state
