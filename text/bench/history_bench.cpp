// What one more undo step costs after 1,000, 16,000 and 64,000 of them.
// The figure is flat when the history's cost does not grow with its
// length: while it grows, and at its limit, where each new step drops the
// oldest. Each row makes its steps once, then times a fixed number more.

#include <benchmark/benchmark.h>

#include <string>

#include "text_model.h"

namespace {

using lettermill::text::TextModel;

constexpr int kMore = 1000;

// The rows of a history-length benchmark: after 1,000, 16,000 and 64,000
// steps, each timing kMore steps more.
//   BENCHMARK(BM_OneMoreStep)->Apply(AfterSteps);
void AfterSteps(benchmark::internal::Benchmark *b) {
  b->Arg(1000)->Arg(16000)->Arg(64000)->Iterations(kMore)->Unit(benchmark::kMicrosecond);
}

// Steps of one pasted byte each, well inside the history's limit.
void BM_OneMoreStep(benchmark::State &state) {
  const auto steps = static_cast<std::size_t>(state.range(0));
  TextModel m;
  for (std::size_t i = 0; i < steps; ++i) m.Insert("x");
  for (auto _ : state) m.Insert("x");
  state.counters["steps"] = static_cast<double>(steps);
}
BENCHMARK(BM_OneMoreStep)->Apply(AfterSteps);

// Steps that each replace the whole (short) text, sized so that `steps` of
// them fill the history's limit: every new one drops the oldest. The step's
// own copy grows as the steps get fewer, from 19 bytes to 8 KiB.
void BM_OneMoreStepAtTheLimit(benchmark::State &state) {
  const auto steps = static_cast<std::size_t>(state.range(0));
  TextModel probe;
  probe.SetText("a");
  probe.SelectAll();
  probe.Insert("b");
  const std::size_t own = probe.HistoryBytes() - 1;  // what a step costs beside its bytes
  const std::size_t piece = TextModel::kHistoryFloor / steps - own;
  const std::string a(piece, 'a'), b(piece, 'b');
  TextModel m;
  m.SetText(a);
  for (std::size_t i = 0; i < steps + 16; ++i) {
    m.SelectAll();
    m.Insert(i % 2 ? a : b);
  }
  bool flip = false;
  for (auto _ : state) {
    m.SelectAll();
    m.Insert(flip ? a : b);
    flip = !flip;
  }
  state.counters["steps"] = static_cast<double>(steps);
  state.counters["step_bytes"] = static_cast<double>(piece);
}
BENCHMARK(BM_OneMoreStepAtTheLimit)->Apply(AfterSteps);

// A run appends its output piece by piece, each clearing the history: what
// the history's bookkeeping adds to one piece.
void BM_AppendPiece(benchmark::State &state) {
  TextModel m;
  m.Reserve(std::size_t{64} << 20);
  for (auto _ : state) {
    if (m.size() > (std::size_t{60} << 20)) m.SetText({});
    m.AppendAtEnd("0041");
  }
}
BENCHMARK(BM_AppendPiece);

}  // namespace

BENCHMARK_MAIN();
