#pragma once
// The file open in the editor pane: its edit buffer (always with "\n" line endings),
// the text as last loaded or saved with each of its lines' ends on disk, so that saving
// writes back every line the user did not change exactly as the file had it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brackwin_core/editbuffer.h"
#include "brackwin_core/line_ends.h"

namespace brackwin_core::state {

// The bytes a save writes, and the ends they give the lines of the buffer's text.
struct SaveImage {
  std::string bytes;
  std::vector<LineEnd> ends;
};

// The file's identity on disk as the system states it. Any change of these (a write, a
// rename over it, a new inode) is looked at by content; the change time cannot be set
// back by another program, so a file rewritten with its old time stamp still shows.
struct DiskStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const DiskStamp&) const = default;
};

// The outside-change record of an open file: the disk copy as the editor last read or
// wrote it. The watch and the save both compare the disk with it by content (the bytes
// the editor reads of the file, whatever their encoding), so a rewrite in any encoding,
// by rename or in place, counts, and a mere touch does not. The bytes are only read
// again when the stamp changed, and not at all when a whole file's size did.
struct DiskRecord {
  // None until the system was asked, and after a save (what it then states might
  // already be another program's write): the next look compares the bytes.
  std::optional<DiskStamp> stamp;
  bool whole = true;   // of the whole file (an editable one); else of its first bytes (an excerpt)
  uint64_t size = 0;   // how many bytes were read or written
  uint64_t hash = 0;   // `disk_hash` of them
};

// The hash a `DiskRecord` keeps of the bytes read from or written to the file.
uint64_t disk_hash(std::string_view bytes);

struct FileEditor {
  editbuffer::EditBuffer buffer;  // line endings "\n"
  std::string name;               // shown for the file
  std::string path;               // absolute
  std::string saved;              // as last loaded or saved, line endings "\n"
  std::vector<LineEnd> saved_ends;  // how each line of `saved` ended on disk
  bool read_only = false;
  bool crlf = false;              // the file had "\r\n" endings when opened
  // The disk copy as last read or written (see `DiskRecord`).
  DiskRecord disk;
  // The disk copy is not the one the editor read or wrote: found by the watch or by a
  // refused save; the header offers to reload it or keep the edits.
  bool external_changed = false;
  // A save was refused because of that change and the user was told: the next save
  // overwrites the disk copy, as long as it is still the one in `seen`.
  bool overwrite_next = false;
  // The stamp of the changed disk copy the user was told about; any later change is
  // news again.
  std::optional<DiskStamp> seen;
  // The file is no longer on disk (removed or renamed away); a save writes it again.
  bool disk_gone = false;
  // Why the last save failed, as the system said it; cleared by a save that works.
  std::optional<std::string> save_error;

  // Content with "\r\n" anywhere is edited with "\n" and each line's end remembered;
  // a lone "\r" is an ordinary character and never changed.
  // `disk` records `content` as the bytes read (the whole file unless read-only); the
  // opener adds the file's stamp, and for an excerpt the bytes it was cut from.
  static FileEditor create(std::string name, std::string path, std::string_view content, bool read_only);

  // The text differs from what was last loaded or saved (never for a read-only file).
  bool unsaved() const { return !read_only && buffer.text != saved; }

  // The buffer's text as it should be written, with the ends its lines should have
  // (see `carry_line_ends`): lines not edited keep theirs, so a save changes only
  // the bytes of the lines the user changed.
  SaveImage to_save() const;
  std::string bytes_to_save() const;

  // After `image` (from `to_save`) was written: it becomes the baseline, and the disk
  // record that of its bytes.
  void mark_saved(SaveImage image);

  // The disk copy is as the editor knows it (again): no notice stays.
  void clear_disk_notices();

};

}  // namespace brackwin_core::state
