// What a screen reader's questions cost on the output field holding one
// 64 M-character line: the sentence and the word at the start, the middle
// and the end, the text's length, and the peak resident memory the
// questions reach beyond the text itself. Run on the offscreen platform:
//   QT_QPA_PLATFORM=offscreen build/ui/bench/accessible_bench

#include <benchmark/benchmark.h>

#include <QAccessible>
#include <QApplication>
#include <cstdio>
#include <memory>
#include <string>

#include "ansimemo.h"
#include "peak_resident.h"

namespace {

constexpr std::size_t kSize = std::size_t{64} << 20;

lettermill::AnsiMemo *Memo() {
  static lettermill::AnsiMemo *memo = [] {
    auto *m = new lettermill::AnsiMemo;
    m->resize(521, 400);
    // One line of short sentences, as prose output would be.
    const std::string piece = "The quick brown fox, 3.14 jumps. ";
    std::string text;
    text.reserve(kSize);
    while (text.size() + piece.size() <= kSize) text += piece;
    text.resize(kSize, 'x');
    m->SetBytes(text);
    return m;
  }();
  return memo;
}

QAccessibleTextInterface *Text() {
  return QAccessible::queryAccessibleInterface(Memo())->textInterface();
}

void Query(benchmark::State &state, QAccessible::TextBoundaryType boundary) {
  QAccessibleTextInterface *text = Text();
  const int count = text->characterCount();
  const int offsets[] = {0, count / 2, count};
  const int offset = offsets[state.range(0)];
  lettermill::bench::ResetPeakResident();
  const std::size_t before = lettermill::bench::PeakResident();
  int start = 0, end = 0;
  for (auto _ : state) {
    QString found = text->textAtOffset(offset, boundary, &start, &end);
    benchmark::DoNotOptimize(found);
  }
  state.counters["chars"] = end - start;
  state.counters["peak_over_MiB"] =
      static_cast<double>(lettermill::bench::PeakResident() - before) / (1 << 20);
  static const char *const kWhere[] = {"start", "middle", "end"};
  state.SetLabel(kWhere[state.range(0)]);
}

void BM_Sentence(benchmark::State &state) { Query(state, QAccessible::SentenceBoundary); }
void BM_Word(benchmark::State &state) { Query(state, QAccessible::WordBoundary); }
void BM_CharacterCount(benchmark::State &state) {
  QAccessibleTextInterface *text = Text();
  for (auto _ : state) benchmark::DoNotOptimize(text->characterCount());
}

BENCHMARK(BM_Sentence)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Word)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CharacterCount)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  // The interface answers only while assistive tools are said to listen.
  QAccessible::setActive(true);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  delete Memo();
  return 0;
}
