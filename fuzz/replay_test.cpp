// Feeds every committed input (seeds, regressions, corpus) through its harness in the
// normal build, so that a fixed finding stays fixed without the fuzzing toolchain.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/check.h"
#include "fuzz/registry.h"
#include "fuzz/support.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_of(std::string_view harness, std::string_view kind) {
  std::vector<fs::path> files;
  fs::path dir = fs::path(FUZZ_SOURCE_DIR) / "fuzz" / kind / harness;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class Replay : public ::testing::TestWithParam<fuzz::Harness> {};

TEST_P(Replay, SeedsRegressionsAndCorpusPass) {
  const fuzz::Harness& harness = GetParam();
  fuzz::quiet_logs_and_test_fonts();
  std::vector<fs::path> seeds = inputs_of(harness.name, "seeds");
  EXPECT_FALSE(seeds.empty()) << "no seeds in fuzz/seeds/" << harness.name;
  std::vector<fs::path> all = seeds;
  for (std::string_view kind : {"regressions", "corpus"}) {
    std::vector<fs::path> more = inputs_of(harness.name, kind);
    all.insert(all.end(), more.begin(), more.end());
  }
  for (const fs::path& file : all) {
    std::string bytes;
    ASSERT_TRUE(fuzz::read_input_file(file, bytes)) << "unreadable or malformed hex: " << file;
    fuzz::set_current_input(file.string());
    harness.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  fuzz::set_current_input("");
}

INSTANTIATE_TEST_SUITE_P(Harness, Replay, ::testing::ValuesIn(fuzz::harnesses()),
                         [](const ::testing::TestParamInfo<fuzz::Harness>& info) {
                           return std::string(info.param.name);
                         });

TEST(HexInput, DecodesPairsSkippingSpaceAndComments) {
  std::string out;
  ASSERT_TRUE(fuzz::decode_hex_text("# a PNG signature\n89 50 4e\n47 # G\n", out));
  EXPECT_EQ(out, std::string("\x89PNG"));
  EXPECT_FALSE(fuzz::decode_hex_text("abc", out));
  EXPECT_FALSE(fuzz::decode_hex_text("zz", out));
}

}  // namespace
