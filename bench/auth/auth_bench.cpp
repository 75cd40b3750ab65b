// The account client's hot paths: the cached status the settings screen asks for on
// every frame, an uncached read of the account file, decoding a token's claims, a write
// with fsync, and a refresh round trip against the loopback fake service.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "auth/account.h"
#include "auth/tests/fake_account_service.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

struct NoHttp : auth::Http {
  base::Result<base::json::Json> get_json(const std::string&, const std::optional<std::string>&) override {
    return base::Error("no network");
  }
  base::Result<base::json::Json> post_json(const std::string&, const base::json::Json&,
                                           const std::optional<std::string>&) override {
    return base::Error("no network");
  }
};

// A token of about 1.5 KB, as the service's tokens with their extra claims are.
std::string big_token() {
  std::string padding(1000, 'p');
  std::string payload = R"({"sub":"user-1234","email":"someone@example.test","exp":1800000000,"scope":")" +
                        padding + "\"}";
  return auth::testing::base64url(R"({"alg":"none"})") + "." + auth::testing::base64url(payload) + ".sig";
}

struct Fixture {
  testsupport::TempDir dir;
  fs::path file = dir / "account.json";
  Fixture() {
    ::setenv("BRACKWIN_NO_KEYCHAIN", "", 1);
    testsupport::write_file(file, auth::record_json(auth::to_stored(big_token(), "r", std::nullopt)));
  }
  auth::Account account(std::string base = "") {
    return auth::Account(file, std::move(base), std::make_shared<NoHttp>());
  }
};

void BM_CachedStatus(benchmark::State& state) {
  Fixture f;
  auto account = f.account();
  for (auto _ : state) benchmark::DoNotOptimize(account.status());
}
BENCHMARK(BM_CachedStatus);

void BM_UncachedRead(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    auto account = f.account();
    benchmark::DoNotOptimize(account.read());
  }
}
BENCHMARK(BM_UncachedRead);

void BM_DecodeClaims(benchmark::State& state) {
  std::string token = big_token();
  for (auto _ : state) benchmark::DoNotOptimize(auth::decode_jwt_payload(token));
  state.SetLabel(std::to_string(token.size()) + " bytes");
}
BENCHMARK(BM_DecodeClaims);

void BM_WriteWithFsync(benchmark::State& state) {
  Fixture f;
  auto account = f.account();
  auth::Stored record = auth::to_stored(big_token(), "r", std::nullopt);
  for (auto _ : state) benchmark::DoNotOptimize(account.write(record));
}
BENCHMARK(BM_WriteWithFsync)->Unit(benchmark::kMicrosecond);

void BM_RefreshRoundTrip(benchmark::State& state) {
  Fixture f;
  auth::testing::FakeAccountService service;
  auto account = auth::Account(f.file, service.url(), std::make_shared<auth::ServiceHttp>());
  for (auto _ : state) {
    state.PauseTiming();
    testsupport::write_file(f.file, auth::record_json({"old", "r", 1, std::nullopt}));
    state.ResumeTiming();
    benchmark::DoNotOptimize(account.access_token_at(auth::now_ms()));
  }
}
BENCHMARK(BM_RefreshRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
