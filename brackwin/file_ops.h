#pragma once
// Creating and renaming project files from a typed name. Every change happens inside
// the project root: the name is checked, the folder must resolve below the root, and
// the file system call works on a folder opened beneath the root, so that neither a
// link nor a file that appears meanwhile turns the change into an overwrite or a
// write elsewhere.
//
//   auto done = brackwin::commit_file_name(root, {.target = "src", .rename = false, .input = "n.txt"});
//   // done.status == {"filename.created", "n.txt"}, done.relative == "src/n.txt"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brackwin {

// A character a file name may not hold: control characters (below U+0020 and U+007F
// to U+009F) and `"` `*` `/` `:` `<` `>` `?` `\` `|`.
bool refused_in_file_name(char32_t cp);
// Whether no character of `text` is refused.
bool file_name_chars_ok(std::string_view text);

// Whether `name` can name a file: not empty, not "." or "..", and no refused character.
bool file_name_ok(std::string_view name);

// `folder` joined with `name` when the folder is the root or lies below it (both
// resolved to real paths and compared by component); none for a folder outside the
// root and when the root or the folder cannot be resolved.
std::optional<std::filesystem::path> child_path(const std::filesystem::path& root,
                                                const std::filesystem::path& folder, std::string_view name);

enum class TrashOutcome {
  Refused,  // not an entry inside the root: nothing done, nothing to say
  Trashed,
  Failed,
};
// Moves one entry to the Trash.
using TrashFn = std::function<bool(const std::filesystem::path& entry)>;

// Moves the project entry at `relative` to the Trash: the entry itself (a link stays a
// link and its target is untouched), addressed through its folder's real path, which
// must be the root's or lie below it.
TrashOutcome trash_entry(const std::filesystem::path& root, std::string_view relative, const TrashFn& trash);

struct FileNameCommit {
  // Relative to the project root: the file to rename, or the folder to create in
  // (empty for the root itself).
  std::string target;
  bool rename = false;
  // The name as typed; surrounding whitespace is dropped.
  std::string input;
};

// What a commit says, as a catalogue key and the text for its placeholder: the file's
// name, or the system's reason for a failure.
struct FileNameStatus {
  // "filename.created", "filename.renamed", "filename.invalid", "filename.exists",
  // "filename.create_failed" or "filename.rename_failed".
  std::string_view key;
  std::string value;
  bool operator==(const FileNameStatus&) const = default;
};

struct FileNameOutcome {
  FileNameStatus status;
  // The created or renamed file, relative to the root ("/" between components), when
  // the change was made.
  std::optional<std::string> relative;
};

// Tests: runs after the existence check, right before the change.
using BeforeChangeHook = std::function<void()>;

// Creates an empty file (never replacing anything) or renames the target (never
// onto an existing entry, except onto itself as a change of letter case).
FileNameOutcome commit_file_name(const std::filesystem::path& root, const FileNameCommit& commit,
                                 const BeforeChangeHook& before_change = {});

// A file name as a one-line message shows it: at most `max_chars` characters, a longer
// one cut in the middle ("start…end"), so that the words around it stay on screen and
// both ends of the name can still be told apart.
inline constexpr size_t kToastNameChars = 48;
std::string toast_name(std::string_view name, size_t max_chars = kToastNameChars);

}  // namespace brackwin
