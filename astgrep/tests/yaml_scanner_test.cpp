// The YAML grammar's scanner saves its indent stack into the runtime's fixed buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "astgrep/lang.h"
#include "astgrep/search.h"

extern "C" {
void* tree_sitter_yaml_external_scanner_create();
void tree_sitter_yaml_external_scanner_destroy(void* payload);
unsigned tree_sitter_yaml_external_scanner_serialize(void* payload, char* buffer);
void tree_sitter_yaml_external_scanner_deserialize(void* payload, const char* buffer, unsigned length);
}

namespace {

constexpr std::size_t kBuffer = 1024;  // the runtime's serialization buffer
constexpr std::size_t kHeader = 10;    // five 16-bit fields before the stack
constexpr std::size_t kEntry = 4;      // one indent level: kind and length

// A saved state whose stack holds `levels` entries below the root.
std::vector<char> state_with(std::size_t levels) {
  std::vector<char> bytes(kHeader + kEntry * levels, 0);
  for (std::size_t i = 0; i < levels; ++i) {
    const int16_t len = static_cast<int16_t>(2 * i);
    std::memcpy(&bytes[kHeader + kEntry * i + 2], &len, sizeof len);
  }
  return bytes;
}

TEST(YamlScanner, AnIndentStackDeeperThanTheBufferIsSavedWithinIt) {
  for (std::size_t levels : {std::size_t{10}, std::size_t{253}, std::size_t{254}, std::size_t{255}, std::size_t{400}}) {
    void* scanner = tree_sitter_yaml_external_scanner_create();
    std::vector<char> in = state_with(levels);
    tree_sitter_yaml_external_scanner_deserialize(scanner, in.data(), static_cast<unsigned>(in.size()));
    std::vector<char> out(kBuffer + 64, '\x5a');
    const unsigned length = tree_sitter_yaml_external_scanner_serialize(scanner, out.data());
    EXPECT_LE(length, kBuffer) << levels << " levels";
    EXPECT_EQ((length - kHeader) % kEntry, 0u) << levels << " levels";
    for (std::size_t i = kBuffer; i < out.size(); ++i) ASSERT_EQ(out[i], '\x5a') << levels << " levels, byte " << i;
    // What fits is kept as it was: the same bytes as the state read.
    const std::size_t kept = std::min(in.size(), static_cast<std::size_t>(length));
    EXPECT_EQ(length, kept) << levels << " levels";
    EXPECT_EQ(std::memcmp(out.data(), in.data(), kept), 0) << levels << " levels";
    tree_sitter_yaml_external_scanner_destroy(scanner);
  }
}

TEST(YamlScanner, DeeplyNestedSequencesOnOneLineAreSearched) {
  // Each "- " opens a sequence one level deeper, past what a saved state holds.
  std::string text;
  for (int i = 0; i < 600; ++i) text += "- ";
  text += "needle\nname: x\n";
  auto matches = astgrep::search_in_text("needle", astgrep::lang::Lang(astgrep::lang::Lang::Yaml).language(), text,
                                         "deep.yaml");
  ASSERT_TRUE(matches.ok()) << matches.error().chain();
  ASSERT_EQ(matches->size(), 1u);
  EXPECT_EQ((*matches)[0], (astgrep::Match{"deep.yaml", "needle", 1}));
}

}  // namespace
