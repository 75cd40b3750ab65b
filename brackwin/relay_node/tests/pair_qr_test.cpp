// The pairing QR code: its payload, and its matrix read back by a real decoder.
#include <gtest/gtest.h>

#include "base/process.h"

#include <chrono>
#include "brackwin/relay_node/pair_qr.h"
#include "brackwin/relay_node/relay_node.h"
#include "brackwin_core/session.h"
#include "testsupport/testsupport.h"

namespace {

using namespace brackwin::relay_node;

const std::string kHost = "pair.test.example";
// An address file counts only when the node it names equals this id.
const std::string kQrNode(64, 'a');

// Builds the address file by plain joining: the first entry gets no comma, so two addresses a and
// b become ["a","b"] and an empty list becomes []. Nothing is escaped, so the inputs must not
// contain quotes.
std::string addr_json(const std::string& node, const std::vector<std::string>& addrs) {
  std::string s = R"({"node":")" + node + R"(","addrs":[)";
  for (size_t i = 0; i < addrs.size(); ++i) s += (i ? ",\"" : "\"") + addrs[i] + "\"";
  return s + "]}";
}

TEST(PairPayload, CarriesTheNodeAndItsLocalAddresses) {
  const std::string page = "https://pair.test.example/p?c=K7Q2";
  struct Case {
    const char* why;
    std::string addr_file;
    std::string fragment;
  };
  const Case cases[] = {
      {"loopback left out when there is more",
       addr_json(kQrNode, {"127.0.0.1:4433", "[::1]:4433", "192.168.1.20:4433"}), "#n=" + kQrNode + "&a=192.168.1.20:4433"},
      {"only loopback: shown", addr_json(kQrNode, {"127.0.0.1:4433", "[::1]:4433"}),
       "#n=" + kQrNode + "&a=127.0.0.1:4433,[::1]:4433"},
      {"at most four, in file order",
       addr_json(kQrNode, {"127.0.0.1:1", "10.0.0.1:1", "10.0.0.2:1", "[fd00::1]:1", "10.0.0.3:1", "10.0.0.4:1"}),
       "#n=" + kQrNode + "&a=10.0.0.1:1,10.0.0.2:1,[fd00::1]:1,10.0.0.3:1"},
      {"no file", "", "#n=" + kQrNode},
      {"a file of another node", addr_json(std::string(64, 'b'), {"192.168.1.20:4433"}), "#n=" + kQrNode},
      {"a damaged file", "{\"node\":", "#n=" + kQrNode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(pair_payload(kHost, "K7Q2", kQrNode, c.addr_file), page + c.fragment);
  }
  // Without a node id there is no fragment at all, even though the file has an address to offer.
  EXPECT_EQ(pair_payload(kHost, "K7Q2", "", addr_json(kQrNode, {"10.0.0.1:1"})), page);
}

// Writes the matrix as an image and decodes it with zbarimg: the text and the symbol's
// details ("QR-Code:" prefixed lines are not wanted; --raw gives the data alone).
std::string decode(const QrMatrix& m, const testsupport::TempDir& dir) {
  auto image = dir / "qr.pgm";
  testsupport::write_file(image, qr_pgm(m));
  auto run = base::process::run(base::process::Command({"zbarimg", "--raw", "-q", image.string()}),
                                std::chrono::seconds(30));
  // The failure is returned as text, so the caller's comparison with the payload fails and shows
  // the reason.
  if (!run) return "<zbarimg failed: " + run.error().chain() + ">";
  std::string out = run->out;
  // Removes just the one newline that ends the output, so a newline belonging to the data would
  // survive.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool have_zbarimg() { return !testsupport::find_program("zbarimg").empty(); }

// The format information next to the top-left finder: error level bits (M = 00) under
// the mask 101010000010010.
char level_of(const QrMatrix& m) {
  int bits = 0;
  const int xs[] = {0, 1, 2, 3, 4, 5, 7, 8};
  // Reads the first two modules of row 8, most significant bit first.
  for (int i = 0; i < 2; ++i) bits = bits << 1 | m.at(xs[i], 8);
  // Level M is 00, which the mask turns into 10 in the matrix; the same XOR brings it back to 0,
  // the index of 'M' in the string below.
  bits ^= 0b10;  // the mask's top two bits
  return "MLHQ"[bits];
}

TEST(PairQr, MatrixDecodesToThePayloadAtLevelMAndTheSmallestVersion) {
  if (!have_zbarimg()) {
    // A missing decoder fails the test in CI, where a skip could pass unnoticed.
    if (testsupport::in_ci()) FAIL() << "zbarimg missing";
    GTEST_SKIP() << "zbarimg not installed";
  }
  testsupport::TempDir dir;
  struct Case {
    size_t length;
    int version;  // the smallest that holds it in byte mode at level M
  };
  // Byte-mode capacities at level M: version 3 holds 42 bytes, 6 holds 106, 9 holds 180.
  const Case cases[] = {{30, 3}, {107, 7}, {160, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::string payload = pair_page(kHost, "");
    // The page address must not be longer than the smallest length, 30, or this unsigned
    // subtraction would wrap around.
    payload += std::string(c.length - payload.size(), 'x');
    auto m = encode_qr(payload);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->version, c.version);
    EXPECT_EQ(m->width, 17 + 4 * c.version);
    EXPECT_EQ(level_of(*m), 'M');
    // Six pixels per module plus a quiet zone of four modules on both sides, 2 * 4 * 6 = 48.
    // Version 3 is 29 modules wide, which gives 222 pixels.
    std::string side = std::to_string(6 * m->width + 48);
    std::string header = "P5\n" + side + " " + side + "\n255\n";
    std::string image = qr_pgm(*m);
    EXPECT_TRUE(image.starts_with(header));
    EXPECT_EQ(image.size(), header.size() + static_cast<size_t>(6 * m->width + 48) * (6 * m->width + 48));
    // The cast matters where char is signed: the stored byte would then read as -1 and never equal
    // 255.
    EXPECT_EQ(image[header.size()], char(255)) << "white border";
    EXPECT_EQ(decode(*m, dir), payload);
  }
}

TEST(PairQr, CodesGoInUnescaped) {
  if (!have_zbarimg()) {
    if (testsupport::in_ci()) FAIL() << "zbarimg missing";
    GTEST_SKIP() << "zbarimg not installed";
  }
  testsupport::TempDir dir;
  std::string payload = pair_payload(kHost, "A&B C", kQrNode, "");
  EXPECT_EQ(payload, "https://pair.test.example/p?c=A&B C#n=" + kQrNode);
  auto m = encode_qr(payload);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(decode(*m, dir), payload);
}

TEST(PairQr, TooLongACodeIsAnError) {
  // Even the largest symbol, version 40, holds only 2331 bytes at level M.
  auto m = encode_qr(pair_page(kHost, std::string(3000, 'z') + "&"));
  EXPECT_FALSE(m.ok());
}

TEST(PairQr, EncodesOncePerCode) {
  // The counter covers the whole process, so the test looks at differences.
  uint64_t before = pair_qr_encodings();
  const PairQr& a = pair_qr("K7Q2");
  EXPECT_TRUE(a.matrix.ok());
  // Only the start is compared, because what follows depends on the node's current id and
  // addresses.
  EXPECT_TRUE(a.payload.starts_with(pair_page(pair_web_host(), "K7Q2")));
  // Asking again for the same code must not encode again, so the count stays one above the start.
  pair_qr("K7Q2");
  EXPECT_EQ(pair_qr_encodings(), before + 1);
  pair_qr("Z9");
  EXPECT_EQ(pair_qr_encodings(), before + 2);
}

}  // namespace
