/*
 * Drives the manifest fetch and both verified downloads against a local HTTP server whose paths
 * each misbehave in one way. The tests pair a path with limits and an expected outcome, which is
 * either the body or the outermost error message, so one string comparison covers success and
 * failure. Progress callbacks show how much was read before a refusal, and the file tests also
 * check what is left on disk. The limits are set low against what the routes send, so changing a
 * route's size or pause can change which limit trips.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"
#include "updater/updater.h"

namespace {

using testsupport::HttpConnection;
using testsupport::HttpRequest;
using testsupport::HttpServer;
using namespace std::chrono_literals;

// The SHA-256 of "abc", the body that /abc serves. Routes that must fail for another reason get it
// too.
const std::string kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

HttpServer routes() {
  return HttpServer([](const HttpRequest& req, HttpConnection& c) {
    if (req.target == "/m") return (void)c.respond(200, R"({"version":"1.0.0"})");
    // The byte 0xff never occurs in valid UTF-8, so this 200 answer must still fail as a manifest
    // body.
    if (req.target == "/ff") return (void)c.respond(200, std::string("ok\xff"));
    if (req.target == "/big") return (void)c.respond(200, std::string(2048, 'a'));
    if (req.target == "/to-http") return (void)c.respond(302, "", {{"Location", "http://example.test/m"}});
    if (req.target == "/to-m") return (void)c.respond(302, "", {{"Location", "/m"}});
    if (req.target == "/abc") return (void)c.respond(200, "abc");
    if (req.target == "/boom") return (void)c.respond(500, "no");
    // Sends 4 × 512 = 2048 bytes like /big but without announcing a length, so a cap can act only
    // on bytes already received.
    if (req.target == "/big-chunked") {
      c.start_chunked(200, {}, "application/gzip");
      for (int i = 0; i < 4; ++i) c.chunk(std::string(512, 'a'));
      c.end_chunked();
      return;
    }
    if (req.target == "/trickle") {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n");
      // One byte every 20 ms would take about 20 s in all. No gap comes near the 300 ms stall
      // limit of DownloadVerified.Outcomes, yet that test expects a read failure, so a steady
      // trickle must be cut off too.
      for (int i = 0; i < 1000 && c.write("a"); ++i) c.pause(20ms);
      return;
    }
    if (req.target == "/endless") {
      // A body without end, announced or not, until the client hangs up.
      c.start_chunked(200, {}, "application/gzip");
      const std::string piece(64 << 10, 'z');
      // Ends only when a chunk can no longer be written; the client has to break off the transfer.
      while (c.chunk(piece)) {
      }
      return;
    }
    if (req.target == "/stall") {
      // Promises 100 bytes, sends two and falls silent for far longer than the 300 ms stall limit
      // used below.
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nab");
      c.pause(5s);
      return;
    }
    c.respond(404, "missing");
  });
}

TEST(HttpFetch, StatusBodyAndRedirects) {
  auto server = routes();
  updater::HttpFetch::Options options;
  // Half of the 2048 bytes that /big sends, while the /m manifest fits easily.
  options.body_cap = 1024;
  updater::HttpFetch fetch(options);
  struct Case {
    std::string path;
    std::string outcome;  // body, or the outermost error
  } cases[] = {
      {"/m", R"({"version":"1.0.0"})"},
      {"/to-m", R"({"version":"1.0.0"})"},
      {"/nothing", "매니페스트 요청 실패"},
      {"/ff", "매니페스트 본문 읽기 실패"},
      {"/big", "매니페스트 본문 읽기 실패"},
      {"/to-http", "매니페스트 요청 실패"},
  };
  for (const auto& c : cases) {
    auto got = fetch.get_text(server.url() + c.path);
    EXPECT_EQ(got.ok() ? *got : got.error().outermost(), c.outcome) << c.path;
    // Only the checksum's refusal is a kind the window words; the others show as they are.
    if (!got.ok()) {
      auto failure = updater::update_failure(got.error());
      EXPECT_EQ(failure.has_value(), c.outcome == updater::kIntegrityMessage) << c.path;
      if (failure) {
        EXPECT_EQ(*failure, (updater::UpdateFailure{updater::UpdateFailure::Kind::Integrity, ""}));
      }
    }
  }
}

TEST(HttpFetch, RefusedAddressesSendNothing) {
  auto server = routes();
  updater::HttpFetch fetch;
  for (std::string url : {"http://example.test/m", "file:///etc/hosts"}) {
    auto got = fetch.get_text(url);
    ASSERT_FALSE(got.ok()) << url;
    EXPECT_EQ(got.error().outermost(), "매니페스트 요청 실패");
  }
  // The redirect to plain http elsewhere is refused before that hop is requested.
  ASSERT_FALSE(fetch.get_text(server.url() + "/to-http").ok());
  // The one request is /to-http itself, which has to be fetched to learn where it leads.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpFetch, TlsNeedsTheTrustedCa) {
  HttpServer server([](const HttpRequest&, HttpConnection& c) { c.respond(200, "secure"); },
                    testsupport::HttpServerOptions{.tls = true});
  updater::HttpFetch::Options trusted;
  trusted.ca_pem = server.cert_pem();
  auto ok = updater::HttpFetch(trusted).get_text(server.url() + "/m");
  ASSERT_TRUE(ok.ok()) << ok.error().chain();
  EXPECT_EQ(*ok, "secure");
  // Same server and path as before; only the missing ca_pem differs, so the failure comes from the
  // certificate check.
  auto untrusted = updater::HttpFetch().get_text(server.url() + "/m");
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error().outermost(), "매니페스트 요청 실패");
}

TEST(DownloadVerified, Outcomes) {
  auto server = routes();
  updater::DownloadLimits limits;
  limits.stall = 300ms;
  limits.max_bytes = 1024;
  struct Case {
    std::string path;
    std::string sha;
    std::string outcome;
  } cases[] = {
      {"/abc", kAbcSha, "abc"},
      {"/abc", std::string(64, '0'), std::string(updater::kIntegrityMessage)},
      {"/boom", kAbcSha, "업데이트 다운로드 요청 실패"},
      {"/stall", kAbcSha, "업데이트 본문 읽기 실패"},
      {"/big", kAbcSha, "업데이트 크기 초과"},
      {"/big-chunked", kAbcSha, "업데이트 크기 초과"},
      {"/trickle", kAbcSha, "업데이트 본문 읽기 실패"},
      {"/to-http", kAbcSha, "업데이트 다운로드 요청 실패"},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<uint64_t, std::optional<uint64_t>>> calls;
    auto got = updater::download_verified(server.url() + c.path, c.sha,
                                          [&](uint64_t n, std::optional<uint64_t> of) { calls.emplace_back(n, of); },
                                          limits);
    EXPECT_EQ(got.ok() ? *got : got.error().outermost(), c.outcome) << c.path;
    // Every refusal is a kind the window words in its own language.
    if (!got.ok()) {
      auto failure = updater::update_failure(got.error());
      EXPECT_TRUE(failure.has_value()) << c.path;
      if (failure && c.outcome == updater::kIntegrityMessage) {
        EXPECT_EQ(*failure, (updater::UpdateFailure{updater::UpdateFailure::Kind::Integrity, ""}));
      }
    }
    if (c.path == "/abc") {
      ASSERT_FALSE(calls.empty());
      // The last report gives the bytes received and the announced total: 3 of 3 for "abc".
      EXPECT_EQ(calls.back(), (std::pair<uint64_t, std::optional<uint64_t>>{3, 3}));
    }
    // An announced length above the cap is refused before any of the body is read.
    if (c.path == "/big") {
      EXPECT_TRUE(calls.empty());
    }
    if (c.path == "/big-chunked") {
      ASSERT_FALSE(calls.empty());
      // The server offers 2048 bytes, but no count above the cap may be reported, and without an
      // announced length the total stays empty.
      EXPECT_LE(calls.back().first, 1024u);
      EXPECT_EQ(calls.back().second, std::nullopt);
    }
  }
}

// This process's resident memory, in bytes.
uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  // The second field of statm counts pages, hence the factor.
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// The file download holds a read buffer, not the body: an endless body is cut at the
// release's size (or the ceiling) with its own message, memory stays flat while 128 MiB
// pass, and the partial file is gone.
TEST(DownloadVerifiedTo, EndlessBodyIsCutAtItsBoundWithFlatMemory) {
  auto server = routes();
  testsupport::TempDir tmp;
  // The first case is cut at the release's 1 MiB although the ceiling is 1 GiB; the second has no
  // release size, so the 128 MiB ceiling does the cutting.
  struct Case {
    std::optional<uint64_t> size;  // the release's own length
    uint64_t ceiling;
    uint64_t cut_at;
  } cases[] = {
      {uint64_t{1} << 20, uint64_t{1} << 30, uint64_t{1} << 20},
      {std::nullopt, uint64_t{128} << 20, uint64_t{128} << 20},
  };
  for (const auto& c : cases) {
    updater::DownloadLimits limits;
    limits.expected_size = c.size;
    limits.max_bytes = c.ceiling;
    const uint64_t before = resident_bytes();
    // Starting the peak at the first reading keeps the unsigned difference peak - before from
    // wrapping if memory shrinks.
    uint64_t peak = before, last = 0;
    // Both cases write to the same path. The second depends on the first having removed its
    // partial file, because a download refuses a file that is already there.
    std::filesystem::path dest = tmp / "update.tar.gz";
    auto got = updater::download_verified_to(
        server.url() + "/endless", kAbcSha, dest,
        [&](uint64_t n, std::optional<uint64_t>) {
          last = n;
          // Samples memory only in the first 64 KiB of each 8 MiB stretch, so /proc is not read on
          // every callback. A count of 8 MiB + 10 KiB is sampled, one of 9 MiB is not.
          if (n % (8 << 20) < (64 << 10)) peak = std::max(peak, resident_bytes());
        },
        limits);
    ASSERT_FALSE(got.ok());
    // The digest belongs to another body, yet the error must name the size: the cut comes before
    // any digest verdict.
    EXPECT_EQ(got.error().outermost(), updater::kTooLargeMessage) << got.error().chain();
    EXPECT_EQ(updater::update_failure(got.error())->kind, updater::UpdateFailure::Kind::TooLarge);
    EXPECT_LE(last, c.cut_at);
    // With the lower bound the body must really be read up to nearly its limit: for 1 MiB the last
    // count lies above 917,504 and at most at 1,048,576.
    EXPECT_GT(last, c.cut_at - (uint64_t{128} << 10));
    EXPECT_LT(peak - before, uint64_t{32} << 20) << "resident memory grew with the body";
    EXPECT_FALSE(std::filesystem::exists(dest)) << "the partial file is removed";
  }
}

// A body announced larger than the free space where it is written is refused before any
// of it is read, with a message of its own (not the one for unpacking), and leaves no
// file; one that just fits is written.
TEST(DownloadVerifiedTo, AnAnnouncedBodyThatDoesNotFitOnTheDiskIsRefusedBeforeItIsRead) {
  auto server = routes();
  testsupport::TempDir tmp;
  // The true digest of the /big body, so lack of room is the only thing that can fail the first
  // case.
  const std::string big_sha = updater::sha256_hex(std::string(2048, 'a'));
  struct Case {
    uint64_t free;
    std::string outcome;
  } cases[] = {
      {2047, std::string(updater::kNoDownloadRoomMessage)},
      {2048, "2048"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free);
    updater::DownloadLimits limits;
    std::vector<std::filesystem::path> asked;
    limits.free_bytes = [&](const std::filesystem::path& p) {
      asked.push_back(p);
      return std::optional<uint64_t>(c.free);
    };
    std::filesystem::path dest = tmp / ("big-" + std::to_string(c.free));
    int reads = 0;
    auto got = updater::download_verified_to(
        server.url() + "/big", big_sha, dest, [&](uint64_t, std::optional<uint64_t>) { ++reads; }, limits);
    EXPECT_EQ(got.ok() ? std::to_string(*got) : got.error().outermost(), c.outcome);
    // Free space is asked for exactly once, and with the destination file's own path rather than
    // its directory.
    EXPECT_EQ(asked, std::vector<std::filesystem::path>{dest});
    if (got.ok()) {
      EXPECT_EQ(testsupport::read_file(dest), std::string(2048, 'a'));
      continue;
    }
    EXPECT_EQ(updater::update_failure(got.error()),
              (updater::UpdateFailure{updater::UpdateFailure::Kind::NoDownloadRoom, ""}));
    EXPECT_NE(got.error().chain().find("announced 2048 bytes, 2047 free"), std::string::npos) << got.error().chain();
    EXPECT_EQ(reads, 0);
    EXPECT_FALSE(std::filesystem::exists(dest));
  }
}

// The three downloads build on each other: the first creates "a", the second must be refused
// because "a" exists and must leave its content alone, and the third uses a fresh name so that
// only the wrong digest can fail it. A null progress callback is accepted.
TEST(DownloadVerifiedTo, AVerifiedBodyLandsInANewFile) {
  auto server = routes();
  testsupport::TempDir tmp;
  auto got = updater::download_verified_to(server.url() + "/abc", kAbcSha, tmp / "a", nullptr);
  ASSERT_TRUE(got.ok()) << got.error().chain();
  EXPECT_EQ(*got, 3u);
  EXPECT_EQ(testsupport::read_file(tmp / "a"), "abc");
  // Never into a file (or a link) already there.
  auto again = updater::download_verified_to(server.url() + "/abc", kAbcSha, tmp / "a", nullptr);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().outermost(), updater::kWriteMessage);
  EXPECT_EQ(testsupport::read_file(tmp / "a"), "abc");
  auto bad = updater::download_verified_to(server.url() + "/abc", std::string(64, '0'), tmp / "b", nullptr);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().outermost(), updater::kIntegrityMessage);
  // The digest is known only once the whole body has been read, so a mismatch has to take back a
  // file already written.
  EXPECT_FALSE(std::filesystem::exists(tmp / "b"));
}

}  // namespace
