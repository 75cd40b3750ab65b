/*
 * Measures the updater library from small to large: parsing a manifest and version strings,
 * downloading with a digest check into memory and into a file, and unpacking a bundle archive. The
 * downloads come from an HTTP server inside this same process, so its buffers count towards the
 * memory that the file download reports. Inputs are built before the timed loops, and the large
 * ones shrink in quick mode. The download and archive benchmarks fix their iteration counts and
 * use real time.
 */
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testsupport/http_server.h"
#include "updater/cli_versions.h"
#include "updater/install.h"
#include "updater/updater.h"

namespace {

bool quick() { return std::getenv("BRACKWIN_BENCH_QUICK") != nullptr; }

// The key linux-x86_64 comes last, so a lookup has the other platforms ahead of it: with 20 they
// are plat-0 to plat-18.
std::string manifest_of(int platforms) {
  std::string m = R"({"version":"0.2.90","platforms":{)";
  for (int i = 0; i < platforms; ++i) {
    if (i) m += ",";
    std::string key = i == platforms - 1 ? "linux-x86_64" : "plat-" + std::to_string(i);
    m += "\"" + key + R"(":{"url":"https://downloads.example.test/brackwin-0.2.90-)" + key +
         R"(.tar.gz","sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","download_url":"https://example.test/download","version":"0.2.90"})";
  }
  return m + "}}";
}

void BM_ParseManifest20(benchmark::State& state) {
  std::string m = manifest_of(20);
  for (auto _ : state) benchmark::DoNotOptimize(updater::parse_manifest(m, "linux-x86_64"));
}
BENCHMARK(BM_ParseManifest20);

void BM_ParseSemver(benchmark::State& state) {
  // One input brings together a leading space, a v prefix, parts of different lengths, a
  // pre-release tag and a trailing newline.
  for (auto _ : state) benchmark::DoNotOptimize(updater::parse_semver(" v1.22.333-beta.1\n"));
}
BENCHMARK(BM_ParseSemver);

void BM_SemverGt(benchmark::State& state) {
  // The first two parts are equal, so the answer depends on the third, 120 against 113. Compared
  // as numbers, not as text, the order also holds for 1.0.9 and 1.0.10.
  for (auto _ : state) benchmark::DoNotOptimize(updater::semver_gt("1.0.120", "1.0.113"));
}
BENCHMARK(BM_SemverGt);

// Loopback download with the SHA-256 check; bytes per second in the report.
void BM_DownloadVerified(benchmark::State& state) {
  const size_t size = quick() ? (size_t{4} << 20) : (size_t{200} << 20);
  std::string body(size, 'x');
  // The head, then the body straight from its buffer: the server adds no copy of its own.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/gzip\r\nContent-Length: " +
                           std::to_string(size) + "\r\nConnection: close\r\n\r\n";
  // The handler holds head and body by reference. Both are declared before the server and so are
  // destroyed after it; keep that order.
  testsupport::HttpServer server([&](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    if (c.write(head)) c.write(body);
  });
  std::string url = server.url() + "/a.tar.gz";
  // A digest that never matches: the whole body is still read and hashed.
  for (auto _ : state) {
    auto got = updater::download_verified(url, std::string(64, '0'), nullptr);
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_DownloadVerified)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The second field of statm is the resident size in pages, so 2,560 pages of 4,096 bytes give 10
// MiB. If the file cannot be read, the result is 0.
uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// The download streamed to a file: resident memory stays at the read buffer whatever
// the body's size. Reports the peak resident size and its growth over the run in MiB.
void BM_DownloadVerifiedToFile(benchmark::State& state) {
  namespace fs = std::filesystem;
  const size_t size = quick() ? (size_t{16} << 20) : (size_t{1} << 30);
  // The server shares this process, so it sends one 1 MiB piece again and again; a whole body in
  // memory would swamp the resident size being measured.
  const std::string piece(size_t{1} << 20, 'x');
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/gzip\r\nContent-Length: " +
                           std::to_string(size) + "\r\nConnection: close\r\n\r\n";
  testsupport::HttpServer server([&](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    if (!c.write(head)) return;
    // Sends whole pieces, so size must be a multiple of 1 MiB to match the Content-Length: 1 GiB
    // takes 1,024 writes. A failed write ends the loop early.
    for (size_t sent = 0; sent < size && c.write(piece); sent += piece.size()) {
    }
  });
  std::string url = server.url() + "/a.tar.gz";
  fs::path dest = fs::temp_directory_path() / ("bw-download-bench-" + std::to_string(getpid()));
  // Taken once the piece and the server exist, so the growth leaves out what they already occupy.
  // The peak starts here and only rises, so the unsigned subtraction at the end cannot wrap.
  const uint64_t before = resident_bytes();
  uint64_t peak = before;
  updater::DownloadLimits limits;
  limits.max_bytes = uint64_t{4} << 30;
  for (auto _ : state) {
    auto got = updater::download_verified_to(
        url, std::string(64, '0'), dest,
        [&](uint64_t n, std::optional<uint64_t>) {
          // Reads statm only when n lies within 64 KiB past a multiple of 16 MiB, to keep sampling
          // cheap. At 32 MiB + 16 KiB the remainder is 16 KiB and it samples; at 40 MiB it is 8
          // MiB and it does not. Progress steps above 64 KiB could jump over a window.
          if (n % (16 << 20) < (64 << 10)) peak = std::max(peak, resident_bytes());
        },
        limits);
    benchmark::DoNotOptimize(got);
    std::error_code ec;
    // The error_code form does not throw, and a file that is already gone is no error.
    fs::remove(dest, ec);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["peak_rss_mib"] = static_cast<double>(peak) / (1 << 20);
  state.counters["rss_growth_mib"] = static_cast<double>(peak - before) / (1 << 20);
}
BENCHMARK(BM_DownloadVerifiedToFile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Unpacking and checking a staged bundle of incompressible files.
void BM_StageArchive(benchmark::State& state) {
  namespace fs = std::filesystem;
  const size_t total = quick() ? (size_t{1} << 20) : (size_t{50} << 20);
  std::string root_name = "bw-stage-bench-";
  root_name += std::to_string(getpid());
  fs::path root = fs::temp_directory_path() / root_name;
  fs::path app = root / "tree/Brackwin.app/Contents";
  fs::create_directories(app / "MacOS");
  fs::create_directories(app / "Resources");
  std::string chunk(size_t{1} << 20, '\0');
  uint64_t x = 88172645463325252ull;
  for (char& c : chunk) {
    x ^= x << 13; x ^= x >> 7; x ^= x << 17;
    c = static_cast<char>(x);
  }
  // The files all hold the same chunk, yet the archive stays about as large as its input: gzip
  // looks back only 32 KiB, far less than the 1 MiB between repeats.
  for (size_t i = 0; i * chunk.size() < total; ++i) {
    std::string name = "r";
    name += std::to_string(i);
    std::ofstream(app / "Resources" / name, std::ios::binary) << chunk;
  }
  std::ofstream(app / "MacOS/brackwin") << "#!/bin/sh\n";
  fs::permissions(app / "MacOS/brackwin", fs::perms::owner_all);
  fs::path out = root / "a.tar.gz";
  std::string cmd = "tar czf '";
  cmd += out.string();
  // Changing into the tree first makes Brackwin.app the top entry of the archive, without the
  // scratch path in front.
  cmd += "' -C '";
  cmd += (root / "tree").string();
  cmd += "' Brackwin.app";
  // An error set before the loop keeps its body from running, while the cleanup at the end still
  // happens.
  if (std::system(cmd.c_str()) != 0) state.SkipWithError("tar failed");
  std::ifstream in(out, std::ios::binary);
  std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    // On success the loop must delete staged->work, or each run would leave an unpacked bundle
    // behind; that deletion is part of the measured time.
    auto staged = updater::stage_archive(archive);
    if (!staged.ok()) state.SkipWithError(staged.error().chain().c_str());
    else fs::remove_all(staged->work);
  }
  // Counts the unpacked size of the resource files, not the size of the archive.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
  fs::remove_all(root);
}
BENCHMARK(BM_StageArchive)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
