// Feeds every committed input (seeds, regressions, the corpus pack) through its harness
// in the normal build, so that a fixed finding stays fixed without the fuzzing toolchain.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/check.h"
#include "fuzz/registry.h"
#include "fuzz/support.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

// A missing directory gives an empty list, so a harness without regressions is simply replayed
// without them.
std::vector<fs::path> inputs_of(std::string_view harness, std::string_view kind) {
  std::vector<fs::path> files;
  fs::path dir = fs::path(FUZZ_SOURCE_DIR) / "fuzz" / kind / harness;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // The iterator gives files in no fixed order; sorting makes each run replay them in the same
  // order, so the first failure stays the same.
  std::sort(files.begin(), files.end());
  return files;
}

class Replay : public ::testing::TestWithParam<fuzz::Harness> {};

TEST_P(Replay, SeedsRegressionsAndCorpusPass) {
  const fuzz::Harness& harness = GetParam();
  fuzz::quiet_logs_and_test_fonts();
  std::vector<fs::path> seeds = inputs_of(harness.name, "seeds");
  // This is EXPECT and not ASSERT, so a harness without seeds fails but still replays its
  // regressions and its pack.
  EXPECT_FALSE(seeds.empty()) << "no seeds in fuzz/seeds/" << harness.name;
  std::vector<fs::path> all = seeds;
  std::vector<fs::path> regressions = inputs_of(harness.name, "regressions");
  all.insert(all.end(), regressions.begin(), regressions.end());
  for (const fs::path& file : all) {
    std::string bytes;
    ASSERT_TRUE(fuzz::read_input_file(file, bytes)) << "unreadable or malformed hex: " << file;
    // The name is set before the run because a failed property aborts the process, and
    // property_failed prints the name on its way out.
    fuzz::set_current_input(file.string());
    harness.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  const fs::path pack = fs::path(FUZZ_SOURCE_DIR) / "fuzz" / "corpus" / (std::string(harness.name) + ".pack");
  std::error_code ec;
  // The pack is optional: an absent one is skipped, while one that exists but does not decode
  // fails the test.
  if (fs::is_regular_file(pack, ec)) {
    std::vector<std::string> inputs;
    ASSERT_TRUE(fuzz::read_pack_file(pack, inputs)) << "unreadable or malformed pack: " << pack;
    // Inputs are numbered from 1 over the decoded ones, so comments and blank lines do not count:
    // after "# c", "7b7d" and an empty line, "00ff" is input 2.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      // The input's line in the pack (after its comment line), to find it again.
      fuzz::set_current_input(pack.string() + " input " + std::to_string(i + 1));
      harness.run(reinterpret_cast<const uint8_t*>(inputs[i].data()), inputs[i].size());
    }
  }
  // With the name empty, a later failure in this process does not blame an input that has already
  // passed.
  fuzz::set_current_input("");
}

INSTANTIATE_TEST_SUITE_P(Harness, Replay, ::testing::ValuesIn(fuzz::harnesses()),
                         [](const ::testing::TestParamInfo<fuzz::Harness>& info) {
                           return std::string(info.param.name);
                         });

TEST(CorpusPack, ReadsOneHexInputPerLineSkippingCommentsAndRefusesBadHex) {
  testsupport::TempDir dir;
  const fs::path pack = dir / "x.pack";
  testsupport::write_file(pack, "# a comment\n7b7d\n\n00ff\r\n");
  std::vector<std::string> inputs;
  ASSERT_TRUE(fuzz::read_pack_file(pack, inputs));
  // The length 2 is needed because the one-argument string constructor would stop at the leading
  // zero byte.
  EXPECT_EQ(inputs, (std::vector<std::string>{"{}", std::string("\x00\xff", 2)}));
  testsupport::write_file(pack, "7b7d\nnot hex\n");
  EXPECT_FALSE(fuzz::read_pack_file(pack, inputs));
  EXPECT_FALSE(fuzz::read_pack_file(dir / "missing.pack", inputs));
}

TEST(HexInput, DecodesPairsSkippingSpaceAndComments) {
  std::string out;
  ASSERT_TRUE(fuzz::decode_hex_text("# a PNG signature\n89 50 4e\n47 # G\n", out));
  EXPECT_EQ(out, std::string("\x89PNG"));
  // "abc" leaves 'c' without a partner, and "zz" fails on its first character.
  EXPECT_FALSE(fuzz::decode_hex_text("abc", out));
  EXPECT_FALSE(fuzz::decode_hex_text("zz", out));
}

}  // namespace
