#pragma once
// Hands a link or a file to the desktop's opener (xdg-open), so that it opens in the
// default browser or application. Only texts that are plainly links or files are
// passed on: http and https URLs, "mailto:" URLs and absolute paths of existing files;
// anything else (other schemes, options, relative names) is dropped.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace brackwin {

// Whether `text` may be handed to the opener.
bool openable(std::string_view text);

// Starts the opener with `text` as its only argument, without a shell, and does not
// wait for it (it is reaped when it ends). True when the opener was started; false when
// `text` may not be opened or the opener could not start (callers that say nothing
// about a failure may ignore it).
bool open_url(std::string_view text);

// The same for a file or folder: an absolute path that exists (so never taken for an
// option or a web address), handed on with its own bytes, since a name need not be
// UTF-8; anything else is dropped.
void open_path(const std::filesystem::path& path);

// As `open_url`, and says whether a program took `text`: false when it may not be
// opened, the opener cannot start, or it ends with a failure within `wait` (no program
// for the file's type); true when it ended well or still runs after `wait` (it is then
// reaped when it ends). Blocks for at most `wait`: call it off the UI thread.
bool open_url_taken(std::string_view text, std::chrono::milliseconds wait);

}  // namespace brackwin
