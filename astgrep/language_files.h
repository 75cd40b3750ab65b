#pragma once
// The files a structural search in one language covers: the walk of a directory with
// the ignore-aware walker, as a file source for search_files.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "astgrep/lang.h"
#include "astgrep/search_files.h"
#include "base/walk.h"

namespace astgrep {

// Text after the last dot of the last component, when that dot is not its first
// character and the text is valid UTF-8.
std::optional<std::string_view> file_extension(std::string_view path);

// The `shown` text of a file's matches, from its walk entry.
using ShowPath = std::function<std::string(const base::WalkEntry&)>;

// Walks `dir` with the structural-search walker options (hidden entries skipped, every
// ignore file applies, links not followed, walker errors skipped) and hands out every
// regular file whose extension maps to `lang`, in walk order. A path that is not valid
// UTF-8 is handed out as the empty text, which then fails to be read.
FileSource language_files(std::filesystem::path dir, lang::Lang lang, ShowPath show);
// The same walk from `dir_fd`, a descriptor of the folder `dir` names: every folder is
// opened beneath it and every file is read in the folder it was listed in, on the
// walking thread, so a folder swapped for a link meanwhile leads nowhere else. The
// descriptor must stay open while the source is used.
FileSource language_files(int dir_fd, std::filesystem::path dir, lang::Lang lang, ShowPath show);

}  // namespace astgrep
