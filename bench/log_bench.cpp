// What per-frame code pays to reach its logger and ask whether a trace line
// is wanted (the usual answer: no): the logger kept after its first lookup
// (ours) beside a lookup in the registry every time (lookup), which takes a
// lock that every logging thread shares. scripts/bench prints the ratio.

#include <benchmark/benchmark.h>

#include "errors/log.hpp"

namespace {

void cached(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(errors::log::cached<"tessory">()->should_log(spdlog::level::trace));
  state.SetItemsProcessed(state.iterations());
}

void lookup(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(errors::log::get("tessory")->should_log(spdlog::level::trace));
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(cached)->Name("log/trace_wanted/ours");
BENCHMARK(lookup)->Name("log/trace_wanted/lookup");

BENCHMARK_MAIN();
