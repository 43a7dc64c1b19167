// Time of one Hash and one Verify with the fixed settings, through the gate
// and its reused work buffers.
#include <string>

#include <benchmark/benchmark.h>

#include "password/password.h"

namespace {

void BM_Hash(benchmark::State& state) {
  for (auto _ : state) {
    password::HashResult result = password::Hash("correct horse battery");
    if (result.error) state.SkipWithError(result.error.text().c_str());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_Hash)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Verify(benchmark::State& state) {
  const password::HashResult stored = password::Hash("correct horse battery");
  if (stored.error) {
    state.SkipWithError(stored.error.text().c_str());
    return;
  }
  for (auto _ : state) {
    password::VerifyResult result = password::Verify("correct horse battery", stored.value);
    if (!result.value) state.SkipWithError("stored string did not verify");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
