/*
 * Builds file sources that walk a directory and pass on the files of one language. Nothing is
 * walked until a source is called with a sink; a visitor then filters each entry by type and
 * extension. The two sources differ in who reads: one hands out paths alone, the other fills in
 * the content during the walk.
 */
#include "astgrep/language_files.h"

#include <utility>

#include "base/utf8.h"

namespace astgrep {

// "src/a.tar.gz" gives "gz", ".bashrc" gives nothing, and "a." gives an empty view. The result
// points into `path`.
std::optional<std::string_view> file_extension(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  if (!base::utf8::is_valid(ext)) return std::nullopt;
  return ext;
}

namespace {

// The walk's files in `lang`, handed to `take`; `read` fills in their content.
base::WalkVisitor language_visitor(lang::Lang lang, const ShowPath& show, const FileSink& take, bool read) {
  // `show` and `take` are held by reference, so the visitor must not outlive the source call that
  // made it.
  return [lang, &show, &take, read](const base::WalkEntry& e) {
    if (e.type != base::WalkType::File) return true;
    auto ext = file_extension(e.name);
    if (!ext) return true;
    auto file_lang = lang::language_for_extension(*ext);
    if (!file_lang || static_cast<lang::Lang::Value>(*file_lang) != static_cast<lang::Lang::Value>(lang)) {
      return true;
    }
    std::string path = base::utf8::is_valid(e.path) ? std::string(e.path) : std::string();
    FileToSearch file{std::move(path), show(e), std::nullopt};
    if (read) {
      // A name that is not UTF-8 cannot name its matches; it fails as a file that
      // cannot be read, without being read.
      file.content = file.path.empty() ? base::Result<std::string>(base::Error("file name is not UTF-8"))
                                       : base::read_entry(e);
    }
    // The sink's answer becomes the visitor's; skipped entries answer true.
    return take(std::move(file));
  };
}

}  // namespace

FileSource language_files(std::filesystem::path dir, lang::Lang lang, ShowPath show) {
  return [dir = std::move(dir), lang, show = std::move(show)](const FileSink& take) {
    base::walk(dir, base::WalkOptions::structural(), language_visitor(lang, show, take, false));
  };
}

// The descriptor is captured as a plain number, neither duplicated nor closed here.
FileSource language_files(int dir_fd, std::filesystem::path dir, lang::Lang lang, ShowPath show) {
  return [dir_fd, dir = std::move(dir), lang, show = std::move(show)](const FileSink& take) {
    base::walk(dir_fd, dir, base::WalkOptions::structural(), language_visitor(lang, show, take, true));
  };
}

}  // namespace astgrep
