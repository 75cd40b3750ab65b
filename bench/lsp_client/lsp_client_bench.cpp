// Child processes and the language-server client:
//   spawn and reap of `true` with piped stdin and stdout;
//   decoding 64 KiB framed bodies from a pipe (bytes/s);
//   one request round trip against the scripted test server;
//   shutdown of a server that ignores "exit" (the worst case, about 3 s);
//   connect (spawn + initialize) of the real servers that are installed.
// BRACKWIN_BENCH_QUICK=1 skips the two slow ones (shutdown and real servers).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "base/piped_child.h"
#include "lsp_client/client.h"
#include "lsp_client/framing.h"
#include "testsupport/testsupport.h"

namespace {

using base::json::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q != nullptr && *q != '\0' && *q != '0';
}

void BM_SpawnAndReapTrue(benchmark::State& state) {
  base::process::Command c{{"true"}};
  c.stdin_mode = base::process::Stdio::Pipe;
  c.stdout_mode = base::process::Stdio::Pipe;
  c.stderr_mode = base::process::Stdio::Null;
  for (auto _ : state) {
    auto child = base::process::PipedChild::spawn(c);
    if (!child.ok()) {
      state.SkipWithError("spawn failed");
      break;
    }
    benchmark::DoNotOptimize(child->wait());
  }
}
BENCHMARK(BM_SpawnAndReapTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 64 framed 64 KiB bodies (an array of strings, as a large symbol or diagnostics
// answer) through a pipe, read by `read_frame` (framing only) or `read_message`
// (framing and JSON parsing).
template <bool kParse>
void BM_FramesFromPipe(benchmark::State& state) {
  Json body = Json::array();
  while (base::json::compact(body).size() < 65536 - 40) body.push_back(std::string(30, 'x'));
  const std::string frame = lsp_client::frame(body);
  const int per_round = 64;
  for (auto _ : state) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) break;
    std::thread writer([fd = fds[1], &frame] {
      for (int i = 0; i < per_round; ++i) {
        size_t done = 0;
        while (done < frame.size()) {
          const ssize_t n = write(fd, frame.data() + done, frame.size() - done);
          if (n <= 0) break;
          done += static_cast<size_t>(n);
        }
      }
      close(fd);
    });
    base::process::BufferedReader in{base::UniqueFd(fds[0])};
    for (int i = 0; i < per_round; ++i) {
      if constexpr (kParse) {
        auto m = lsp_client::read_message(in, std::nullopt);
        if (!m.ok()) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(m);
      } else {
        auto m = lsp_client::read_frame(in, std::nullopt);
        if (!m.ok()) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(m);
      }
    }
    writer.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * per_round * static_cast<int64_t>(frame.size()));
}
BENCHMARK_TEMPLATE(BM_FramesFromPipe, false)->Name("BM_ReadFramesFromPipe")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_FramesFromPipe, true)->Name("BM_DecodeFramesFromPipe")->Unit(benchmark::kMillisecond)->UseRealTime();

struct FakeServer {
  testsupport::TempDir dir;
  lsp_client::server::ServerConfig config() const {
    return {"fake", FAKE_LSP_SERVER, {(dir / "log").string(), dir.path().string()}, {}};
  }
};

void BM_RoundTripFakeServer(benchmark::State& state) {
  FakeServer server;
  // The log of every message would dominate; send it to /dev/null.
  auto config = server.config();
  config.args[0] = "/dev/null";
  auto client = lsp_client::LspClient::connect(config, server.dir.path());
  if (!client.ok()) {
    state.SkipWithError(client.error().chain().c_str());
    return;
  }
  for (auto _ : state) {
    auto r = (*client)->rpc("ping", Json::object());
    if (!r.ok()) state.SkipWithError("request failed");
  }
}
BENCHMARK(BM_RoundTripFakeServer)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ShutdownIgnoringExit(benchmark::State& state) {
  if (quick()) {
    state.SkipWithError("skipped in quick mode");
    return;
  }
  FakeServer server;
  testsupport::write_file(server.dir / "ignore_exit", "");
  for (auto _ : state) {
    state.PauseTiming();
    auto client = lsp_client::LspClient::connect(server.config(), server.dir.path());
    state.ResumeTiming();
    if (!client.ok()) {
      state.SkipWithError("connect failed");
      break;
    }
    (*client)->shutdown();
  }
}
BENCHMARK(BM_ShutdownIgnoringExit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_ConnectRealServer(benchmark::State& state, std::string ext) {
  if (quick()) {
    state.SkipWithError("skipped in quick mode");
    return;
  }
  testsupport::ScopedEnv path("PATH", (testsupport::source_dir() / "node_modules" / ".bin").string() + ":" +
                                          std::getenv("PATH"));
  auto config = lsp_client::server::ServerConfig::for_extension(ext);
  if (!config || !config->found()) {
    state.SkipWithError("server not installed");
    return;
  }
  testsupport::TempDir root;
  testsupport::write_file(root / ("main" + ext), "\n");
  for (auto _ : state) {
    auto client = lsp_client::LspClient::connect(*config, root.path());
    if (!client.ok()) {
      state.SkipWithError(client.error().chain().c_str());
      break;
    }
    state.PauseTiming();
    client->reset();
    state.ResumeTiming();
  }
}
BENCHMARK_CAPTURE(BM_ConnectRealServer, clangd, std::string(".c"))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_ConnectRealServer, typescript, std::string(".ts"))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_ConnectRealServer, pyright, std::string(".py"))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
