#pragma once

// What the main of every window benchmark does around its own set-up.

#include <benchmark/benchmark.h>

#include <QtGlobal>
#include <cstdint>

namespace lettermill::bench {

// Makes the window draw offscreen unless QT_QPA_PLATFORM names a platform
// (the clipboard rows want an X server, xcb). Call it before the
// QApplication is made; later it changes nothing.
//   DrawOffscreenUnlessTold();
//   QApplication app(argc, argv);
inline void DrawOffscreenUnlessTold() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The rows of a benchmark that takes a size: one row for each of `kSizes`,
// in that order, each timed over `kRounds` rounds and shown in
// milliseconds. The rows keep the names Arg would give them
// (BM_Paste/16384/iterations:5).
//   BENCHMARK(BM_Paste)->Apply(SizeRows<5, 16 << 10, 1 << 20>);
template <int kRounds, std::int64_t... kSizes>
void SizeRows(benchmark::internal::Benchmark *b) {
  (b->Arg(kSizes), ...);
  b->Iterations(kRounds)->Unit(benchmark::kMillisecond);
}

// Runs the benchmarks that the command line picks (Google Benchmark's
// flags, such as --benchmark_filter) and returns main's exit status.
// Benchmarks registered at run time must be registered before.
//   return RunPickedBenchmarks(argc, argv);
inline int RunPickedBenchmarks(int &argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace lettermill::bench
