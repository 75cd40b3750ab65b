// The glob matcher, gitignore rules and the fuzzy matcher: a bad pattern is an error
// text, matching stays fast on any input (the fuzzer's 1 s time-out), and the prepared
// matcher scores exactly as the one-shot function.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/detail/gitignore.h"
#include "base/glob.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"
#include "fuzzy/fuzzy.h"

void fuzz_ignore_glob(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  int mode = static_cast<int>(in.pick(3));
  bool is_dir = in.flag();
  std::string_view pattern = in.part();
  std::string_view path = in.rest();
  switch (mode) {
    case 0: {
      auto glob = base::Glob::compile(pattern);
      if (!glob.ok()) {
        FUZZ_CHECK(!glob.error().outermost().empty());
        break;
      }
      (void)glob->matches(path);
      FUZZ_CHECK(glob->pattern() == pattern);
      break;
    }
    case 1: {
      auto list = base::detail::IgnoreList::parse(pattern);
      std::size_t slash = path.rfind('/');
      std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
      (void)list.match(path, name, is_dir);
      break;
    }
    default: {
      auto once = fuzzy::fuzzy_match(pattern, path);
      fuzzy::Matcher matcher(pattern);
      auto score = matcher.score(path);
      auto match = matcher.match(path);
      FUZZ_CHECK(once.has_value() == score.has_value());
      FUZZ_CHECK(once.has_value() == match.has_value());
      if (once) {
        FUZZ_CHECK(*score == once->score);
        FUZZ_CHECK(match->score == once->score);
        FUZZ_CHECK(match->indices == once->indices);
        for (std::size_t i = 1; i < once->indices.size(); ++i) {
          FUZZ_CHECK(once->indices[i - 1] < once->indices[i]);
        }
      }
      break;
    }
  }
}
