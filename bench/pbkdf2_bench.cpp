// One password hash (PBKDF2-HMAC-SHA256, 600000 rounds, 16-byte salt,
// 32-byte output) with the service's PBKDF2 and with OpenSSL's
// PKCS5_PBKDF2_HMAC, plus the floor both share: the 1200000 SHA-256
// compressions that the rounds need. After the run it prints the service's
// time as a ratio of the other two.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>

#include "auth/pbkdf2.h"

namespace {

// Three timed loops leave their mean times in a reporter, which main reads back once the run is
// over. The lookup uses the function names as strings, so a renamed benchmark loses its ratio line
// unless the string in main changes with it. Both hashes take the same password, salt and round
// count from here, and the block loop derives its length from kRounds, so the ratios stay
// comparable when a value changes.
constexpr std::uint32_t kRounds = 600000;
constexpr std::string_view kPassword = "correct horse battery staple";
constexpr std::array<std::uint8_t, 16> kSalt = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};

void service_pbkdf2(benchmark::State& state) {
  for (auto _ : state) {
    auto out = quellith::pbkdf2_hmac_sha256(kPassword, kSalt, kRounds, 32);
    benchmark::DoNotOptimize(out.data());
  }
}

void openssl_pkcs5_pbkdf2_hmac(benchmark::State& state) {
  std::array<unsigned char, 32> out;
  for (auto _ : state) {
    PKCS5_PBKDF2_HMAC(kPassword.data(), static_cast<int>(kPassword.size()), kSalt.data(),
                      static_cast<int>(kSalt.size()), static_cast<int>(kRounds), EVP_sha256(),
                      static_cast<int>(out.size()), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

void sha256_block_limit(benchmark::State& state) {
  // Each transform starts from the state the last one left in ctx, so the compressions form a
  // chain, as PBKDF2's rounds do, and cannot run side by side.
  std::array<unsigned char, 64> block{};
  SHA256_CTX ctx;
  for (auto _ : state) {
    SHA256_Init(&ctx);
    for (std::uint32_t i = 0; i < 2 * kRounds; ++i) SHA256_Transform(&ctx, block.data());
    benchmark::DoNotOptimize(ctx.h);
  }
}

BENCHMARK(service_pbkdf2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(openssl_pkcs5_pbkdf2_hmac)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(sha256_block_limit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Console output as usual, and the mean real time of each benchmark kept.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Aggregate rows such as a mean or median of repetitions are skipped, and a run without
      // iterations would divide by zero.
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        // The accumulated time is the total in seconds: 2.4 s over 12 iterations stores 0.2. The
        // function name leaves out suffixes such as the minimum time, so the plain name finds it.
        seconds_[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    // Zero stands for a benchmark that did not run, for instance one filtered out on the command
    // line; main then leaves out the ratios that need it.
    return it == seconds_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already taken the flags it knows out of argv, so whatever is left is an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double service = reporter.seconds("service_pbkdf2");
  const double openssl = reporter.seconds("openssl_pkcs5_pbkdf2_hmac");
  const double limit = reporter.seconds("sha256_block_limit");
  if (service > 0 && openssl > 0) {
    std::printf("service / PKCS5_PBKDF2_HMAC: %.3f (%.1f ms vs %.1f ms)\n", service / openssl, service * 1e3,
                openssl * 1e3);
  }
  if (service > 0 && limit > 0) {
    std::printf("service / SHA-256 block limit: %.3f (%.1f ms vs %.1f ms)\n", service / limit, service * 1e3,
                limit * 1e3);
  }
  return 0;
}
