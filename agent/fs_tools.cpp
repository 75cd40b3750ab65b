/*
 * Carries out the tools a model can call on a project folder, turning JSON arguments into a text
 * answer or a worded failure. run picks the tool by name; the file tools and grep then resolve the
 * model's path through a root opened anew for the call, while glob walks root_ directly. The line
 * helpers treat line ends as read_file shows them, which lets edit_file find text the model copied
 * from that output. An edit is worked out wholly in memory and saved as the last step.
 */
#include "agent/fs_tools.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <re2/re2.h>

#include "agent/detail/file_content.h"
#include "agent/detail/tool_output.h"
#include "agent/memory.h"
#include "agent/web.h"
#include "base/file_io.h"
#include "base/glob.h"
#include "base/json.h"
#include "base/root_dir.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "base/walk.h"
#include "brackwin_core/line_ends.h"

namespace agent {

namespace fs = std::filesystem;
namespace json = base::json;

namespace {

using detail::empty_result;
using detail::err;
using detail::fail;
using detail::korean;
using detail::not_regular;
using detail::ok;
using detail::outside;

// The folder of `path` as the model named it, for a write whose folder is not there yet.
std::string missing_folder(std::string_view path) {
  // "docs/a.txt" gives "docs"; a bare "a.txt" has no parent, so "." is named rather than an empty
  // string.
  std::string folder = fs::path(path).parent_path().string();
  return folder.empty() ? std::string(".") : folder;
}

std::optional<std::string> text_arg(const Json& args, std::string_view key) {
  return json::get_string(args, key);
}
std::optional<uint64_t> count_arg(const Json& args, std::string_view key) {
  return json::get_count(args, key);
}
bool flag_arg(const Json& args, std::string_view key) {
  return json::get_bool(args, key).value_or(false);
}

// Whole components are compared, so "ap" does not contain "app".
bool starts_with(const fs::path& path, const fs::path& prefix) {
  // Both paths advance together, and p is tested for its end before it is read, so a path shorter
  // than the prefix is simply no match.
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (q->empty() && std::next(q) == prefix.end()) break;  // trailing separator
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

// Splits into lines as the reader does: "\n" ends a line, a "\r" before it is dropped,
// and the last line needs no line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
  // "a\r\nb" gives "a" and "b", "a\n" gives one line, and an empty text gives none. The views
  // point into `text`, which must outlive them.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    // A "\r" at the very end of a text without a final line feed stays, just as next_line in
    // read_file leaves it.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}


// Must count what replace would change, since edit_file decides and reports by this number.
// Matches do not overlap: "aa" occurs twice in "aaaa". An empty needle matches at each character
// boundary, so "ab" gives 3 and an empty text gives 1.
size_t count_occurrences(std::string_view text, std::string_view needle) {
  if (needle.empty()) return base::utf8::char_count(text) + 1;
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + needle.size())) ++n;
  return n;
}

// With an empty `old` and `all`, "ab" and "x" become "xaxbx", the three matches count_occurrences
// reports; without `all` only the start is changed, to "xab".
std::string replace(std::string_view text, std::string_view old, std::string_view repl, bool all) {
  std::string out;
  if (old.empty()) {
    // Every character boundary is a match.
    size_t pos = 0;
    out.append(repl);
    if (!all) {
      out.append(text);
      return out;
    }
    while (pos < text.size()) {
      size_t next = base::utf8::next_boundary(text, pos);
      out.append(text.substr(pos, next - pos));
      out.append(repl);
      pos = next;
    }
    return out;
  }
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(old, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(repl);
    // The search goes on behind the text just replaced, so a replacement that contains `old` is
    // not matched again.
    pos = hit + old.size();
    if (!all) break;
  }
  out.append(text.substr(pos));
  return out;
}

// The path shown for a file found by a walk.
std::string display_path(const fs::path& file, const fs::path& root, const std::optional<fs::path>& canon_root) {
  // Walked files may carry the root as it was given or in its canonical form, so both are tried.
  // Each gives a path relative to the project; only a file under neither is shown in full. The
  // work is on the path text alone.
  for (const fs::path* base : {&root, canon_root ? &*canon_root : nullptr}) {
    if (base == nullptr) continue;
    if (starts_with(file, *base)) {
      fs::path rel = file.lexically_relative(*base);
      if (!rel.empty() && rel != ".") return rel.generic_string();
    }
  }
  return file.string();
}

// Lines as read_file shows them: "\n" where the file may have "\r\n".
std::string lf_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a "\r" directly before "\n" goes: "a\r\nb\rc" becomes "a\nb\rc".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// An edit matched against the file as read_file shows it: `old` with "\n" line ends
// finds lines ending in "\r\n" too. The replacement is written with the file's own
// ends: its i-th line end takes the end of the i-th line it replaces (the last of them
// for any further line, the end of the line the match sits on when it replaced none).
struct LooseEdit {
  // Filled only when a replacement was made. It stays empty with no match, or with several and no
  // `all`, so `matches` must be checked before it is used.
  std::string text;
  size_t matches = 0;
};

LooseEdit replace_loose(std::string_view bytes, std::string_view old, std::string_view repl, bool all) {
  using brackwin_core::state::LineEnd;
  // Matching works on the text with plain "\n", while the real line ends sit in a separate list,
  // one for each "\n". The new text and its own list of ends are built side by side and must stay
  // in step for the join at the end.
  const auto file = brackwin_core::state::split_line_ends(bytes);
  const std::string needle = lf_lines(old);
  const std::string with = lf_lines(repl);
  LooseEdit out;
  if (needle.empty()) return out;
  out.matches = count_occurrences(file.text, needle);
  // Several matches without `all` are left for the caller to refuse, so the count is returned with
  // no text.
  if (out.matches == 0 || (out.matches > 1 && !all)) return out;

  std::string text;
  std::vector<LineEnd> ends;
  size_t line = 0;  // index into file.ends of the next "\n" copied or replaced
  auto copy = [&](size_t from, size_t to) {
    // Each "\n" copied takes its own recorded end along, which leaves the ends of lines outside
    // the match as they were.
    for (size_t k = from; k < to; ++k) {
      if (file.text[k] == '\n') ends.push_back(line < file.ends.size() ? file.ends[line++] : LineEnd::Lf);
    }
    text.append(file.text, from, to - from);
  };
  size_t cursor = 0;
  for (size_t at = file.text.find(needle); at != std::string::npos; at = file.text.find(needle, cursor)) {
    // Copying up to the match also moves `line` past the ends before it, so `first` below is the
    // end of the line on which the match starts.
    copy(cursor, at);
    const size_t replaced = static_cast<size_t>(std::count(needle.begin(), needle.end(), '\n'));
    const size_t first = std::min(line, file.ends.size());
    const size_t last = std::min(line + replaced, file.ends.size());
    // For a match without a line feed this is the end of its own line. On a last line that has
    // none, the end of the line before is used, and "\n" in a file of one line.
    const LineEnd here = first < file.ends.size() ? file.ends[first] : (first > 0 ? file.ends[first - 1] : LineEnd::Lf);
    size_t k = 0;
    for (char c : with) {
      if (c != '\n') continue;
      // Take "a\r\nb\nc" with "a\nb" replaced by "x\ny\nz": the match covers one end, so first = 0
      // and last = 1. The first new end takes "\r\n" from index 0; the second has no partner and
      // repeats index last - 1, again "\r\n". The "\n" before "c" is copied afterwards, giving
      // "x\r\ny\r\nz\nc".
      ends.push_back(first + k < last ? file.ends[first + k] : (last > first ? file.ends[last - 1] : here));
      ++k;
    }
    text += with;
    // Skips the ends that were replaced; without this, the text after the match would take ends
    // belonging to earlier lines.
    line += replaced;
    cursor = at + needle.size();
    if (!all) break;
  }
  copy(cursor, file.text.size());
  out.text = brackwin_core::state::join_line_ends(text, ends);
  return out;
}

}  // namespace

FsTools::FsTools(fs::path root) : root_(std::move(root)), lsp_cache_(detail::new_lsp_cache()) {}

std::vector<ToolDef> FsTools::defs() const { return builtin_tool_defs(); }

ToolOutput FsTools::run(std::string_view name, const Json& arguments) const {
  // Arguments that are not an object count as none, so a tool reports what is missing instead of
  // working on an unexpected type. It is static because `args` may refer to it throughout the
  // call.
  static const Json kNoArguments = Json::object();
  const Json& args = arguments.is_object() ? arguments : kNoArguments;
  if (name == "read_file") return read_file(args);
  if (name == "write_file") return write_file(args);
  if (name == "edit_file") return edit_file(args);
  if (name == "list_dir") return list_dir(args);
  if (name == "glob") return glob(args);
  if (name == "grep") return grep(args);
  if (name == "bash") return bash(args);
  if (name == "web_search") return web::search(args);
  if (name == "web_fetch") return web::fetch(args);
  if (name == "remember") return memory::remember(root_, args);
  if (name == "recall") return recall(args);
  if (name == "lsp") return lsp(args);
  if (name == "astgrep") return astgrep(args);
  return fail("tool.fail.unknown_tool", {name});
}

// The reason for a failed open is dropped here; the callers answer an empty result with a refusal
// of their own.
std::optional<base::RootDir> FsTools::open_root() const {
  auto root = base::RootDir::open(root_);
  if (!root.ok()) return std::nullopt;
  return std::move(root).value();
}

ToolOutput FsTools::read_file(const Json& args) const {
  auto path = text_arg(args, "path");
  if (!path) return fail("tool.fail.missing", {"path"});
  auto root = open_root();
  if (!root) return err(outside());
  // Only a regular file is read: a pipe's open or read would hold the turn for ever
  // (Stop could not end it), a device's read would never end.
  auto fd = root->open_regular(*path);
  if (!fd.ok()) {
    // A file whose folder is missing is refused as one outside is, as it always was.
    if (fd.error().kind() == base::ErrorKind::Outside || !root->place(*path).ok()) return err(outside());
    if (fd.error().kind() == base::ErrorKind::Unsupported) return err(not_regular());
    return fail("tool.fail.read", {detail::errno_text(fd.error().code())});
  }
  // fdopen takes over the descriptor only when it succeeds. Until then fd still closes it; after
  // that fd has to let go, or the descriptor would be closed twice.
  std::unique_ptr<FILE, int (*)(FILE*)> file(::fdopen(fd->get(), "r"), &::fclose);
  if (!file) return fail("tool.fail.read", {detail::errno_text(errno)});
  fd->release();  // the stream owns it now
  std::setvbuf(file.get(), nullptr, _IOFBF, 8192);
  // Lines count from 1, so an offset of 0 is raised to 1. That also keeps offset - 1 below from
  // wrapping.
  const uint64_t offset = std::max<uint64_t>(count_arg(args, "offset").value_or(1), 1);
  const uint64_t limit = count_arg(args, "limit").value_or(2000);

  char* buf = nullptr;
  size_t cap = 0;
  std::unique_ptr<char, void (*)(void*)> guard(nullptr, &::free);
  // 1: a line, 0: end of file, -1: a read error (its text in `error`).
  std::string line;
  std::string error;
  auto next_line = [&]() -> int {
    // getline returns -1 both at the end and on an error, so errno is cleared first and the
    // stream's error flag tells the two apart.
    errno = 0;
    ssize_t n = ::getline(&buf, &cap, file.get());
    // getline may have moved or grown the buffer, so the old pointer may be gone already. The
    // guard drops it without freeing it and then takes the current one.
    guard.release();
    guard.reset(buf);
    if (n < 0) {
      if (std::ferror(file.get())) {
        error = detail::errno_text(errno != 0 ? errno : EIO);
        return -1;
      }
      return 0;
    }
    line.assign(buf, static_cast<size_t>(n));
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    // The check goes line by line, so a file is refused only when reading reaches a bad line.
    // Skipped lines are checked too.
    if (!base::utf8::is_valid(line)) {
      error = "stream did not contain valid UTF-8";
      return -1;
    }
    return 1;
  };

  uint64_t skipped = 0;
  // Offset 5 skips four lines. If the file has only three, skipped ends at 3, nothing is taken,
  // and the failure names both the offset asked for and the 3 lines found.
  while (skipped + 1 < offset) {
    int r = next_line();
    if (r < 0) return fail("tool.fail.read_binary", {error});
    if (r == 0) break;
    ++skipped;
  }
  std::vector<std::string> taken;
  if (skipped + 1 == offset) {
    while (taken.size() < limit) {
      int r = next_line();
      if (r < 0) return fail("tool.fail.read_binary", {error});
      if (r == 0) break;
      taken.push_back(line);
    }
  }
  if (taken.empty()) {
    if (skipped > 0) return fail("tool.fail.offset_past_end", {std::to_string(offset), std::to_string(skipped)});
    return empty_result("tool.empty.file");
  }
  // Reads one line beyond the limit to learn whether to offer a further read. A read error or
  // invalid text there also counts as more, and comes out when that part is asked for.
  const bool more = next_line() != 0;
  const uint64_t last = offset - 1 + taken.size();
  const size_t width = std::to_string(last).size();
  std::string out;
  uint64_t number = offset;
  for (const std::string& text : taken) {
    out += fmt::format("{:>{}}\t", number++, width);
    if (text.size() > 2000) {
      // The cut is made in bytes and moved back to a character boundary, so a long line may show
      // slightly fewer than 2000.
      out.append(text, 0, base::utf8::floor_boundary(text, 2000));
      out += "… (줄 잘림)";
    } else {
      out += text;
    }
    out += '\n';
  }
  if (more) out += fmt::format("… ({}–{} 줄 표시, 이후 더 있음 — 더 보려면 offset={} 로 다시)\n", offset, last, last + 1);
  return ok(std::move(out));
}

ToolOutput FsTools::write_file(const Json& args) const {
  auto path = text_arg(args, "path");
  auto content = text_arg(args, "content");
  if (!path || !content) return fail("tool.fail.missing", {"path/content"});
  auto root = open_root();
  if (!root) return err(outside());
  auto place = root->place(*path);
  if (!place.ok()) {
    // A folder of the path that is not there yet is inside the project all the same.
    if (place.error().kind() != base::ErrorKind::NotFound) return err(outside());
    return fail("tool.fail.no_folder", {missing_folder(*path)});
  }
  // Saves through the folder descriptor that place returned, so the path is not looked up a second
  // time between the check and the write.
  if (auto written = base::save_user_file_at(place->dir.get(), place->name, *content); !written.ok()) {
    return fail("tool.fail.write", {detail::errno_text(written.error().code())});
  }
  // A success is worded in lang_, unlike the failures, which go through fail and stay Korean. The
  // size reported is in bytes.
  return ok(brackwin_core::i18n::tn(lang_, "agent.tool.written", {*path, std::to_string(content->size())}));
}

ToolOutput FsTools::edit_file(const Json& args) const {
  auto path = text_arg(args, "path");
  if (!path) return fail("tool.fail.missing", {"path"});
  auto root = open_root();
  if (!root) return err(outside());
  // Read and written in the same directory descriptor, so both reach the same file.
  auto place = root->place(*path);
  if (!place.ok()) return err(outside());
  struct Edit {
    std::string old_text, new_text;
    bool all = false;
  };
  std::vector<Edit> edits;
  // Both argument forms end up in one list, so the loop below serves either. When an edits array
  // is present, the single-edit arguments are not looked at.
  if (const Json* batch = json::get_array(args, "edits")) {
    if (batch->empty()) return fail("tool.fail.edits_empty", {});
    for (size_t i = 0; i < batch->size(); ++i) {
      const Json& item = (*batch)[i];
      auto o = json::get_string(item, "old_string");
      auto n = json::get_string(item, "new_string");
      // The whole batch is checked before the file is read, and the index in the message counts
      // from 0.
      if (!o || !n) return fail("tool.fail.edit_item_args", {std::to_string(i)});
      edits.push_back({*o, *n, json::get_bool(item, "replace_all").value_or(false)});
    }
  } else {
    auto o = text_arg(args, "old_string");
    auto n = text_arg(args, "new_string");
    if (!o || !n) return fail("tool.fail.edit_args", {});
    edits.push_back({*o, *n, flag_arg(args, "replace_all")});
  }
  auto data = base::read_file_at(place->dir.get(), place->name);
  if (!data.ok() || !base::utf8::is_valid(*data)) return fail("tool.fail.edit_unreadable", {});
  // Each edit works on the result of the one before, so a later one may match text an earlier one
  // put in. A failure returns before the save, which leaves the file as it was even when earlier
  // edits had matched.
  std::string text = std::move(*data);
  size_t replaced = 0;
  for (size_t i = 0; i < edits.size(); ++i) {
    const Edit& e = edits[i];
    const std::string prefix = edits.size() >= 2 ? fmt::format("edits[{}]: ", i) : std::string();
    if (e.old_text == e.new_text) return fail("tool.fail.same", {prefix});
    // An empty old_string counts one match in an empty file and so fills it. In a file with text
    // it counts several, and is refused as ambiguous unless replace_all is set.
    size_t count = count_occurrences(text, e.old_text);
    std::optional<LooseEdit> loose;
    // Tried only after an exact search found nothing, so an exact match wins. Without "\r\n" on
    // either side the loose search would compare the same text again.
    if (count == 0 && !e.old_text.empty() &&
        (text.find("\r\n") != std::string::npos || e.old_text.find("\r\n") != std::string::npos)) {
      // Not there byte for byte, but perhaps as read_file showed it (line ends aside).
      loose = replace_loose(text, e.old_text, e.new_text, e.all);
      count = loose->matches;
    }
    if (count == 0) {
      // Quotes at most the first 50 characters of the text looked for, cut between characters.
      return fail("tool.fail.not_found", {prefix, e.old_text.substr(0, base::utf8::offset_of_char(e.old_text, 50))});
    }
    if (count > 1 && !e.all) {
      return fail("tool.fail.ambiguous", {prefix, std::to_string(count)});
    }
    // By now there is one match, or several with replace_all, and in both cases replace_loose has
    // filled its text.
    text = loose ? std::move(loose->text) : replace(text, e.old_text, e.new_text, e.all);
    replaced += e.all ? count : 1;
  }
  if (auto written = base::save_user_file_at(place->dir.get(), place->name, text); !written.ok()) {
    return fail("tool.fail.write", {detail::errno_text(written.error().code())});
  }
  return ok(brackwin_core::i18n::tn(lang_, "agent.tool.edited",
                                    {*path, std::to_string(edits.size()), std::to_string(replaced)}));
}

ToolOutput FsTools::list_dir(const Json& args) const {
  const std::string rel = text_arg(args, "path").value_or(".");
  auto root = open_root();
  if (!root) return fail("tool.fail.root");
  auto dir = root->open_dir(rel);
  if (!dir.ok()) {
    if (dir.error().kind() == base::ErrorKind::Outside) return err(outside());
    return fail("tool.fail.dir_read", {detail::errno_text(dir.error().code())});
  }
  const int dir_fd = dir->get();
  // closedir closes the descriptor it was given, while `dir` still owns its own and fstatat below
  // needs it, so the listing runs on a duplicate.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0)), &::closedir);
  if (!listing) return fail("tool.fail.dir_read", {detail::errno_text(errno)});
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(listing.get())) {
    std::string_view raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    unsigned char type = e->d_type;
    // Some file systems do not report a type. The entry is then looked up without following links,
    // so that a link still reaches the check below as a link.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
    }
    // A link counts as a folder when it leads to one inside the root.
    bool is_dir = type == DT_DIR ||
                  (type == DT_LNK && root->open_dir(fmt::format("{}/{}", rel, raw)).ok());
    std::string name = base::utf8::lossy(raw);
    if (is_dir) name += '/';
    names.push_back(std::move(name));
  }
  // Sorted by bytes with the slash already added, so folders are mixed in among the files, and
  // capitals come before small letters.
  std::stable_sort(names.begin(), names.end());
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += '\n';
    out += names[i];
  }
  return ok(std::move(out));
}

ToolOutput FsTools::glob(const Json& arguments) const {
  static const Json kNoArguments = Json::object();
  const Json& args = arguments.is_object() ? arguments : kNoArguments;
  auto pattern = text_arg(args, "pattern");
  if (!pattern) return fail("tool.fail.missing", {"pattern"});
  auto matcher = base::Glob::compile(*pattern);
  if (!matcher.ok()) return fail("tool.fail.glob", {matcher.error().outermost()});
  const uint64_t max = count_arg(args, "max_results").value_or(200);
  std::vector<std::string> found;
  base::walk(root_, base::WalkOptions::search(), [&](const base::WalkEntry& e) {
    if (e.type != base::WalkType::File) return true;
    if (!matcher->matches(e.rel)) return true;
    found.emplace_back(e.rel);
    // Returning false ends the walk. The limit is reached in walk order, before the sort, so a cut
    // list holds the first files met and not the first by name.
    return found.size() < max;
  });
  if (found.empty()) return empty_result("tool.empty.glob");
  std::stable_sort(found.begin(), found.end());
  std::string out;
  for (size_t i = 0; i < found.size(); ++i) {
    if (i > 0) out += '\n';
    out += found[i];
  }
  return ok(std::move(out));
}

ToolOutput FsTools::grep(const Json& args) const {
  auto pattern = text_arg(args, "pattern");
  if (!pattern) return fail("tool.fail.missing", {"pattern"});
  const std::string mode = text_arg(args, "output_mode").value_or("content");
  if (mode != "content" && mode != "files_with_matches" && mode != "count") {
    return fail("tool.fail.output_mode", {mode});
  }
  RE2::Options options;
  options.set_log_errors(false);
  // Case matters unless ignore_case is set.
  options.set_case_sensitive(!flag_arg(args, "ignore_case"));
  RE2 re(*pattern, options);
  if (!re.ok()) {
    // Two rows, one a line, so a tool card finds each line again.
    return err(korean("tool.fail.regex", {re.error()}) + "\n" + korean("tool.fail.regex_hint"));
  }
  std::optional<base::Glob> filter;
  if (auto g = text_arg(args, "glob")) {
    auto compiled = base::Glob::compile(*g);
    if (!compiled.ok()) return fail("tool.fail.glob", {compiled.error().outermost()});
    filter = std::move(*compiled);
  }
  auto root = open_root();
  if (!root) return err(outside());
  const std::string rel = text_arg(args, "path").value_or(".");
  auto dir = root->open_dir(rel);
  if (!dir.ok()) return err(outside());
  // The limit is at least 1, and the context at most 10 lines on either side of a match.
  const uint64_t max = std::max<uint64_t>(count_arg(args, "max_results").value_or(100), 1);
  const uint64_t context = std::min<uint64_t>(count_arg(args, "context").value_or(0), 10);
  const std::optional<fs::path> canon_root = fs::path(root->canonical());

  std::string out;
  uint64_t files = 0, total = 0, shown = 0;
  base::walk(dir->get(), root->path_of(rel), base::WalkOptions::search(), [&](const base::WalkEntry& e) {
    if (e.type != base::WalkType::File) return true;
    // The same path is printed and matched by the glob filter, so a pattern applies to the path
    // from the project root even when the search starts in a subfolder.
    const std::string shown_path = display_path(fs::path(e.path), root->path(), canon_root);
    if (filter && !filter->matches(shown_path)) return true;
    // Read in the directory the walk listed, never by name from the root again.
    auto data = base::read_entry(e);
    // Files that cannot be read or are not UTF-8 are passed over without a message, so one of them
    // does not end the search.
    if (!data.ok() || !base::utf8::is_valid(*data)) return true;
    const auto lines = split_lines(*data);
    uint64_t file_matches = 0;
    size_t next_unprinted = 0;
    auto print = [&](size_t i) {
      std::string_view text = lines[i];
      if (text.size() > 200) text = text.substr(0, base::utf8::floor_boundary(text, 200));
      text = base::utf8::trim_end(text);
      out += fmt::format("{}:{}:{}\n", shown_path, i + 1, text);
    };
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!RE2::PartialMatch(lines[i], re)) continue;
      // Counts matching lines: a line that contains the pattern twice adds 1.
      ++total;
      ++file_matches;
      if (mode != "content") continue;
      size_t from = std::max<size_t>(i >= context ? i - context : 0, next_unprinted);
      for (size_t j = from; j < i; ++j) print(j);
      print(i);
      // The loop only runs when there is a line, so lines.size() - 1 cannot wrap.
      size_t last = std::min<size_t>(i + context, lines.size() - 1);
      for (size_t j = i + 1; j <= last; ++j) print(j);
      next_unprinted = last + 1;
      // Here the limit counts matching lines over all files; in files_with_matches it counts
      // files, and in count mode it has no effect.
      if (++shown >= max) {
        out += "… (최대 결과 도달 — head_limit/패턴을 좁히세요)\n";
        // This early return skips the count after the loop, so the current file is added here.
        ++files;
        return false;
      }
    }
    if (file_matches == 0) return true;
    ++files;
    if (mode == "count") {
      out += fmt::format("{}:{}\n", shown_path, file_matches);
    } else if (mode == "files_with_matches") {
      out += shown_path + "\n";
      if (++shown >= max) return false;
    }
    return true;
  });
  // Output stays empty only when nothing matched. The totals in the heading cover what was
  // searched before a limit ended the walk, so they can be lower than those of the whole folder.
  if (out.empty()) return empty_result("tool.empty.grep");
  return ok(fmt::format("# {} 파일, {} 매치\n", files, total) + out);
}

}  // namespace agent
