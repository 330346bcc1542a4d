#pragma once

// What the main of every window benchmark does around its own set-up.

#include <benchmark/benchmark.h>

#include <QtGlobal>

namespace lettermill::bench {

// Makes the window draw offscreen unless QT_QPA_PLATFORM names a platform
// (the clipboard rows want an X server, xcb). Call it before the
// QApplication is made; later it changes nothing.
//   DrawOffscreenUnlessTold();
//   QApplication app(argc, argv);
inline void DrawOffscreenUnlessTold() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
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
