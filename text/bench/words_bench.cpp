// Word moves and the double-click word over one long run, as Ctrl+Right,
// Ctrl+Left and a double click in the output field meet a decoding or an
// encoding run's output: 64 M hex digits (one word) or 64 M spaces, with
// the buffer's gap at the end (after appending) or in the middle (after an
// edit there); each with the scan's threads and on one thread.
//   build/text/bench/words_bench

#include <benchmark/benchmark.h>

#include <string>

#include "gap_buffer.h"
#include "words.h"

namespace {

constexpr std::size_t kSize = std::size_t{64} << 20;

enum Text { kHexWord, kSpaces };

// The text, built once per kind and gap place.
const lettermill::text::GapBuffer &Held(Text kind, bool gap_in_middle) {
  static lettermill::text::GapBuffer buffers[2][2];
  lettermill::text::GapBuffer &b = buffers[kind][gap_in_middle];
  if (b.empty()) {
    std::string s(kSize, ' ');
    if (kind == kHexWord) {
      for (std::size_t i = 0; i < kSize; ++i) s[i] = "0041044F"[i % 8];
    }
    if (gap_in_middle) {
      b.Insert(0, std::string_view(s).substr(kSize / 2));
      b.Insert(0, std::string_view(s).substr(0, kSize / 2));
    } else {
      b.Insert(0, s);
    }
  }
  return b;
}

// Names the row: the text, the gap and the threads.
void Label(benchmark::State &state) {
  state.SetLabel(std::string(state.range(0) == kHexWord ? "64M hex digits" : "64M spaces") +
                 (state.range(1) ? ", gap in the middle" : ", gap at the end") +
                 (state.range(2) ? "" : ", one thread"));
}

// The third argument: whether the scan may use its threads.
void UseThreads(const benchmark::State &state) {
  lettermill::text::SetScanThreads(state.range(2) != 0);
}

void BM_NextWordStart(benchmark::State &state) {
  const auto &b = Held(static_cast<Text>(state.range(0)), state.range(1) != 0);
  UseThreads(state);
  for (auto _ : state) benchmark::DoNotOptimize(lettermill::text::NextWordStart(b, 0));
  Label(state);
}

void BM_PreviousWordStart(benchmark::State &state) {
  const auto &b = Held(static_cast<Text>(state.range(0)), state.range(1) != 0);
  UseThreads(state);
  for (auto _ : state) benchmark::DoNotOptimize(lettermill::text::PreviousWordStart(b, b.size()));
  Label(state);
}

// A double click in the middle: the scan goes both ways.
void BM_WordAt(benchmark::State &state) {
  const auto &b = Held(static_cast<Text>(state.range(0)), state.range(1) != 0);
  UseThreads(state);
  for (auto _ : state) benchmark::DoNotOptimize(lettermill::text::WordAt(b, b.size() / 3));
  Label(state);
}

// Each text with the scan's threads and without them.
void Cases(benchmark::internal::Benchmark *b) {
  for (const int threads : {1, 0}) {
    for (const Text kind : {kHexWord, kSpaces}) {
      for (const int gap_in_middle : {0, 1}) b->Args({kind, gap_in_middle, threads});
    }
  }
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_NextWordStart)->Apply(Cases);
BENCHMARK(BM_PreviousWordStart)->Apply(Cases);
BENCHMARK(BM_WordAt)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
