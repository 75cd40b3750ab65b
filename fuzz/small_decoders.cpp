// Small decoders of outside text: git's numstat and unified diffs, the single
// instance's IPC line, the update manifest and version numbers, and the access token's
// payload. The side-by-side rows keep every diff line, and version comparison is a
// strict order.
#include <cstddef>
#include <cstdint>
#include <string>

#include "auth/account.h"
#include "brackwin/startup/single_instance.h"
#include "brackwin_core/git_review.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"
#include "updater/cli_versions.h"
#include "updater/updater.h"

namespace {

namespace state = brackwin_core::state;

// Counts the lines each side should show and compares them with the side-by-side rows. A context
// line stands on both sides, so one header, one context, one removed and two added lines need one
// header row, 2 left cells and 3 right cells.
void check_diff(std::string_view text) {
  std::vector<state::DiffLine> lines = state::parse_unified_diff(text);
  std::size_t old_side = 0, new_side = 0, headers = 0;
  for (const state::DiffLine& line : lines) {
    FUZZ_CHECK(line.text.find('\n') == std::string::npos);
    switch (line.kind) {
      case state::DiffLine::Context: ++old_side; ++new_side; break;
      case state::DiffLine::Removed: ++old_side; break;
      case state::DiffLine::Added: ++new_side; break;
      case state::DiffLine::HunkHeader: ++headers; break;
      // A string literal is never null, so its negation is false and this check fails for a kind
      // not listed above.
      default: FUZZ_CHECK(!"unknown diff line kind");
    }
  }
  std::size_t left = 0, right = 0, header_rows = 0;
  for (const state::SplitRow& row : state::to_split_rows(lines)) {
    if (row.header) {
      ++header_rows;
      FUZZ_CHECK(!row.left && !row.right);
    }
    left += row.left.has_value();
    right += row.right.has_value();
    // Between flags, <= reads as "implies": a side marked changed but holding no line gives 1 <= 0
    // and fails.
    FUZZ_CHECK(row.left_changed <= row.left.has_value());
    FUZZ_CHECK(row.right_changed <= row.right.has_value());
  }
  FUZZ_CHECK(headers == header_rows);
  FUZZ_CHECK(left == old_side);
  FUZZ_CHECK(right == new_side);
}

// A strict order never puts a value above itself, never holds both ways round, and carries through
// a chain of three. Two versions may each be not greater than the other, which passes.
void check_semver_order(std::string_view a, std::string_view b, std::string_view c) {
  FUZZ_CHECK(!updater::semver_gt(a, a));
  if (updater::semver_gt(a, b)) FUZZ_CHECK(!updater::semver_gt(b, a));
  if (updater::semver_gt(a, b) && updater::semver_gt(b, c)) FUZZ_CHECK(updater::semver_gt(a, c));
  (void)updater::parse_semver(a);
}

}  // namespace

// The first pick chooses the decoder, so reordering the cases changes what stored inputs test.
void fuzz_small_decoders(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  switch (in.pick(5)) {
    case 0: {
      std::string_view text = in.rest();
      for (const state::ReviewFile& file : state::parse_numstat(text)) {
        FUZZ_CHECK(!file.path.empty() && file.path.find('\0') == std::string::npos);
        FUZZ_CHECK(file.renamed_from.find('\0') == std::string::npos);
      }
      // The same text also goes through the diff parser, so one input exercises both git formats.
      check_diff(text);
      break;
    }
    case 1: {
      std::string_view line = in.rest();
      auto command = brackwin_core::single_instance::IpcCommand::decode(line);
      if (command) {
        // What decodes encodes to a line that decodes to the same command.
        std::string again = command->encode();
        auto back = brackwin_core::single_instance::IpcCommand::decode(again);
        // `back` is tested first, so an encoding that fails to decode is reported and not
        // dereferenced.
        FUZZ_CHECK(back && *back == *command);
      }
      break;
    }
    case 2: {
      std::string_view platform = in.part();
      (void)updater::parse_manifest(in.rest(), platform);
      break;
    }
    case 3: {
      // The parts are read in separate statements because C++ does not fix the order in which call
      // arguments are evaluated; inside one call, a, b and the rest could swap between compilers.
      std::string_view a = in.part();
      std::string_view b = in.part();
      check_semver_order(a, b, in.rest());
      break;
    }
    default: {
      auth::Claims claims = auth::decode_jwt_payload(in.rest());
      (void)claims;
      break;
    }
  }
}
