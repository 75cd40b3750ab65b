#include "brackwin/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>


#include "base/result.h"
#include "base/root_dir.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace brackwin {

namespace fs = std::filesystem;

namespace {

// The catalogue keys of the outcomes (one table, so the catalogue's tests see them);
// the window words them in its language.
constexpr std::string_view kStatusKeys[] = {"filename.invalid", "filename.exists",        "filename.create_failed",
                                            "filename.created", "filename.rename_failed", "filename.renamed"};
constexpr std::string_view kInvalidName = kStatusKeys[0];
constexpr std::string_view kExists = kStatusKeys[1];
constexpr std::string_view kCreateFailed = kStatusKeys[2];
constexpr std::string_view kCreated = kStatusKeys[3];
constexpr std::string_view kRenameFailed = kStatusKeys[4];
constexpr std::string_view kRenamed = kStatusKeys[5];

std::string system_text(int error) { return std::generic_category().message(error); }

FileNameStatus status(std::string_view key, std::string_view value) { return {key, std::string(value)}; }

// The parent of a "/"-joined relative path, "" for an entry of the root.
std::string parent_of(std::string_view relative) {
  const size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(relative.substr(0, slash));
}

std::string last_of(std::string_view relative) {
  const size_t slash = relative.rfind('/');
  return std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
}

std::string join(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

// Opens `relative` (a folder below `root`, "" for the root) so that no step of its
// resolution leaves the root, even through a link swapped in after the path was
// checked.
base::Result<base::UniqueFd> open_folder_beneath(const fs::path& root, const std::string& relative) {
  TRY_ASSIGN(beneath, base::RootDir::open(root));
  return beneath.open_dir(relative);
}

// The system's text for a folder that could not be opened; a way out of the root reads
// as the kernel's own refusal of one does.
std::string folder_error_text(const base::Error& error) {
  if (error.code() != 0) return system_text(error.code());
  if (error.kind() == base::ErrorKind::Outside) return system_text(EXDEV);
  return error.outermost();
}

bool exists_no_follow(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// 1–2 of a new file: the folder, its checked path, then the creation itself.
FileNameOutcome create_file(const fs::path& root, const std::string& target, const std::string& name,
                            const BeforeChangeHook& before_change) {
  const fs::path folder = target.empty() ? root : root / target;
  const auto path = child_path(root, folder, name);
  if (!path) return {status(kInvalidName, name), std::nullopt};
  if (exists_no_follow(*path)) return {status(kExists, name), std::nullopt};
  if (before_change) before_change();
  const auto opened = open_folder_beneath(root, target);
  if (!opened) return {status(kCreateFailed, folder_error_text(opened.error())), std::nullopt};
  const base::UniqueFd& dir = *opened;
  // O_EXCL with O_NOFOLLOW: a file or a dangling link that appeared after the check
  // is never opened, truncated or followed.
  const base::UniqueFd file(
      ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) {
    if (errno == EEXIST) return {status(kExists, name), std::nullopt};
    return {status(kCreateFailed, system_text(errno)), std::nullopt};
  }
  return {status(kCreated, name), join(target, name)};
}

bool same_real_file(const fs::path& a, const fs::path& b) {
  std::error_code ea;
  std::error_code eb;
  const fs::path ra = fs::canonical(a, ea);
  const fs::path rb = fs::canonical(b, eb);
  return !ea && !eb && ra == rb;
}

FileNameOutcome rename_file(const fs::path& root, const std::string& target, const std::string& name,
                            const BeforeChangeHook& before_change) {
  const std::string folder_rel = parent_of(target);
  const fs::path source = root / target;
  const fs::path folder = folder_rel.empty() ? root : root / folder_rel;
  const auto destination = child_path(root, folder, name);
  if (!destination) return {status(kInvalidName, name), std::nullopt};
  // Only a change of letter case on a volume that ignores it may land on an existing
  // entry: the same file under another spelling.
  const bool onto_itself = exists_no_follow(*destination) && same_real_file(source, *destination);
  if (exists_no_follow(*destination) && !onto_itself) return {status(kExists, name), std::nullopt};
  if (before_change) before_change();
  const auto opened = open_folder_beneath(root, folder_rel);
  if (!opened) return {status(kRenameFailed, folder_error_text(opened.error())), std::nullopt};
  const base::UniqueFd& dir = *opened;
  const std::string source_name = last_of(target);
  int rc = 0;
  if (onto_itself) {
    rc = ::renameat(dir.get(), source_name.c_str(), dir.get(), name.c_str());
  } else {
    rc = ::renameat2(dir.get(), source_name.c_str(), dir.get(), name.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) {
      // A file system without the flag: the check as close to the rename as it gets.
      struct stat st{};
      if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return {status(kExists, name), std::nullopt};
      }
      rc = ::renameat(dir.get(), source_name.c_str(), dir.get(), name.c_str());
    }
  }
  if (rc != 0) {
    if (errno == EEXIST) return {status(kExists, name), std::nullopt};
    return {status(kRenameFailed, system_text(errno)), std::nullopt};
  }
  return {status(kRenamed, name), join(folder_rel, name)};
}

}  // namespace

bool refused_in_file_name(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  switch (cp) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|': return true;
    default: return false;
  }
}

bool file_name_chars_ok(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t len = 0;
    if (refused_in_file_name(base::utf8::decode_at(text, i, &len))) return false;
    i += len;
  }
  return true;
}

bool file_name_ok(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && file_name_chars_ok(name);
}

namespace {

// The real path of `folder` when it is the root's real path or lies below it, compared
// component by component ("/r2" is not below "/r"); none when either cannot be resolved.
std::optional<fs::path> real_folder_below(const fs::path& root, const fs::path& folder) {
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path real_folder = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  auto f = real_folder.begin();
  for (auto r = real_root.begin(); r != real_root.end(); ++r, ++f) {
    if (f == real_folder.end() || *f != *r) return std::nullopt;
  }
  return real_folder;
}

}  // namespace

std::optional<fs::path> child_path(const fs::path& root, const fs::path& folder, std::string_view name) {
  if (!real_folder_below(root, folder)) return std::nullopt;
  return folder / fs::path(std::string(name));
}

TrashOutcome trash_entry(const fs::path& root, std::string_view relative, const TrashFn& trash) {
  const std::string name = last_of(relative);
  if (name.empty() || name == "." || name == "..") return TrashOutcome::Refused;
  const auto folder = real_folder_below(root, root / parent_of(relative));
  if (!folder) return TrashOutcome::Refused;
  // The entry itself, beside its real folder: a link goes as a link, and what it points
  // at is never touched.
  const fs::path entry = *folder / name;
  if (!exists_no_follow(entry)) return TrashOutcome::Refused;
  return trash(entry) ? TrashOutcome::Trashed : TrashOutcome::Failed;
}

std::string toast_name(std::string_view name, size_t max_chars) {
  namespace utf8 = base::utf8;
  const size_t count = utf8::char_count(name);
  if (count <= max_chars || max_chars < 3) return std::string(name);
  const size_t head = (max_chars - 1) / 2;
  const size_t tail = max_chars - 1 - head;
  std::string out(name.substr(0, utf8::offset_of_char(name, head)));
  out += "\u2026";
  out += name.substr(utf8::offset_of_char(name, count - tail));
  return out;
}

FileNameOutcome commit_file_name(const fs::path& root, const FileNameCommit& commit,
                                 const BeforeChangeHook& before_change) {
  const std::string name(base::utf8::trim(commit.input));
  if (!file_name_ok(name)) return {status(kInvalidName, name), std::nullopt};
  return commit.rename ? rename_file(root, commit.target, name, before_change)
                       : create_file(root, commit.target, name, before_change);
}

}  // namespace brackwin
