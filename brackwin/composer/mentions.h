#pragma once
// What a CLI agent reads of an @-mention. The composer shows a mentioned file by its
// bare name ("@greet.c") and keeps its absolute path as an attachment; the CLI agents
// get no attachments, only text, and look a mention up from their working folder.

#include <string>
#include <string_view>
#include <vector>

namespace brackwin {

// `text` with every "@NAME" whose NAME is the file name of one of `attachments`
// written as that file's path: relative to `root` when the file lies inside it
// ("@src/greet.c"), else absolute. A mention counts only as a whole word (after the
// start or white space, before the end, white space or punctuation). `mentioned`
// receives the attachments that were written out, once each, in list order.
std::string spell_out_mentions(std::string_view text, const std::vector<std::string>& attachments,
                               std::string_view root, std::vector<std::string>* mentioned = nullptr);

}  // namespace brackwin
