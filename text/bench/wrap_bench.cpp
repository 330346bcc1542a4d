// The line index on its own, at the sizes where it used to cost in
// proportion to the text rather than to what changed:
//   build/text/bench/wrap_bench
//
// - keys typed at the start of one line of 64 M digits, with one step of
//   the idle re-wrap between two keys, as the output field makes them: the
//   worst key (the index's part) and the worst step;
// - the caret's x at the end of one line of 64 M spaces (what a blink of
//   the caret asks), and the place under a point far right on it;
// - 64 MiB of digits appended in pieces of four, as a run appends them;
// - 64 MiB of digits put back at once, as undo puts back a deletion.
//
// The field is 505 px wide, every byte 7 px: 72 digits a line, as in the
// window's output field.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "advances.h"
#include "gap_buffer.h"
#include "wrap_index.h"

namespace {

using lettermill::text::AdvanceTable;
using lettermill::text::GapBuffer;
using lettermill::text::kAdvanceUnit;
using lettermill::text::WrapIndex;

constexpr std::size_t k64M = std::size_t{64} << 20;
constexpr std::int64_t kWidth = std::int64_t{505} * kAdvanceUnit;
// The output field's budgets: lines re-wrapped behind a key, and per idle
// step.
constexpr std::size_t kEditBudget = 2048, kIdleBudget = 32768;

AdvanceTable Advances() {
  AdvanceTable a;
  a.fill(7 * kAdvanceUnit);
  return a;
}

GapBuffer Filled(char byte, std::size_t n) {
  GapBuffer text;
  text.Insert(0, std::string(n, byte));
  return text;
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

void BM_KeysAtTheStartOfALongLine(benchmark::State &state) {
  GapBuffer text = Filled('7', k64M);
  WrapIndex index;
  index.Rebuild(text, Advances(), kWidth);
  double worst_key = 0, worst_step = 0;
  for (auto _ : state) {
    // The index's part of a key; the text's own first move of its gap to
    // the front (a memmove of the whole text) is the gap buffer's.
    text.Insert(0, "1");
    auto start = std::chrono::steady_clock::now();
    index.ReserveEdit(text, 0, 0, 1, kEditBudget);
    index.ApplyEdit(text, 0, 0, 1, kEditBudget);
    worst_key = std::max(worst_key, MsSince(start));
    start = std::chrono::steady_clock::now();
    if (index.Pending()) {
      index.Reserve(index.ContinueNeeded(text, kIdleBudget));
      index.ApplyContinue(text, kIdleBudget);
    }
    worst_step = std::max(worst_step, MsSince(start));
  }
  state.counters["worst_key_ms"] = worst_key;
  state.counters["worst_idle_step_ms"] = worst_step;
}
BENCHMARK(BM_KeysAtTheStartOfALongLine)->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_CaretXAtTheEndOfALineOfSpaces(benchmark::State &state) {
  const GapBuffer text = Filled(' ', k64M);
  WrapIndex index;
  index.Rebuild(text, Advances(), kWidth);
  for (auto _ : state) benchmark::DoNotOptimize(index.XOf(text, text.size()));
  state.counters["lines"] = static_cast<double>(index.LineCount());
}
BENCHMARK(BM_CaretXAtTheEndOfALineOfSpaces)->Unit(benchmark::kMicrosecond);

void BM_PlaceFarRightOnALineOfSpaces(benchmark::State &state) {
  const GapBuffer text = Filled(' ', k64M);
  WrapIndex index;
  index.Rebuild(text, Advances(), kWidth);
  const std::int64_t x = static_cast<std::int64_t>(k64M) * 7 * kAdvanceUnit;
  for (auto _ : state) benchmark::DoNotOptimize(index.PositionAt(text, 0, x));
}
BENCHMARK(BM_PlaceFarRightOnALineOfSpaces)->Unit(benchmark::kMicrosecond);

void BM_AppendDigitsInPiecesOfFour(benchmark::State &state) {
  for (auto _ : state) {
    GapBuffer text;
    WrapIndex index;
    index.Rebuild(text, Advances(), kWidth);
    for (std::size_t done = 0; done < k64M; done += 4) {
      index.Reserve(index.AppendNeeded(text, "0041"));
      text.Reserve(text.size() + 4);
      const std::size_t old_size = text.size();
      text.Insert(old_size, "0041");
      index.ApplyAppend(text, old_size);
    }
    benchmark::DoNotOptimize(index.LineCount());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k64M));
}
BENCHMARK(BM_AppendDigitsInPiecesOfFour)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_PutBack64MiBOfDigits(benchmark::State &state) {
  GapBuffer text = Filled('7', 100);
  WrapIndex index;
  index.Rebuild(text, Advances(), kWidth);
  const std::string digits(k64M, '7');
  for (auto _ : state) {
    text.Insert(50, digits);
    index.ReserveEdit(text, 50, 0, k64M, kEditBudget);
    index.ApplyEdit(text, 50, 0, k64M, kEditBudget);
    state.PauseTiming();
    text.Erase(50, k64M);
    index.ReserveEdit(text, 50, k64M, 0, kEditBudget);
    index.ApplyEdit(text, 50, k64M, 0, kEditBudget);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k64M));
}
BENCHMARK(BM_PutBack64MiBOfDigits)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
