// The output field holding a lot: how long a run that fills it takes, and
// what a keystroke, Page Down, Ctrl+End, a scroll step and a re-wrap cost
// once it is full, each timed until the field has repainted; and the
// memory it holds per character. Run on the offscreen platform:
//   QT_QPA_PLATFORM=offscreen build/ui/bench/output_field_bench
//
// Fields (the benchmark argument): 0: 1 MiB of hex output, one line;
// 1: 16 MiB; 2: 64 MiB; 3: a million short lines ("Hello 12" CR LF); 4: 64
// MiB of digits only, the worst case for re-wrapping; each from one run.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ansimemo.h"
#include "conversion.h"
#include "memooutput.h"
#include "memoryroom.h"
#include "unit1.h"

namespace {

constexpr int kFields = 5;
const char *const kFieldNames[kFields] = {"1 MiB one line", "16 MiB one line", "64 MiB one line",
                                          "1 M short lines", "64 MiB one line of digits only"};

std::string RandomBytes(std::size_t n) {
  std::mt19937 rng(11);
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>(rng() % 255 + 1);
  return s;
}

struct Filled {
  std::unique_ptr<TForm1> form;
  double seconds = 0;
  std::size_t chars = 0, resident = 0;
};

// Fills a fresh window's output field as runs would.
Filled Fill(int field) {
  Filled f;
  f.form = std::make_unique<TForm1>();
  f.form->show();
  QApplication::processEvents();
  lettermill::AnsiMemo &memo = *f.form->Memo1;
  std::string input;
  // Four digits a byte: 1, 16 and 64 MiB of digits.
  const std::size_t kInputBytes[] = {std::size_t{1} << 18, std::size_t{1} << 22,
                                     std::size_t{1} << 24};
  if (field < 3) {
    input = RandomBytes(kInputBytes[field]);
  } else if (field == 4) {
    // "0030" again and again: digits all as wide as each other, so a
    // keystroke at the start moves every wrap of the line behind it.
    input.assign(kInputBytes[2], '0');
  } else {
    // A decoding run that writes a million lines "Hello 12" CR LF.
    const std::string line =
        "00480065006C006C006F00200031003200"
        "0D000A";
    input.reserve(line.size() * 1000000);
    for (int i = 0; i < 1000000; ++i) input += line;
  }
  const std::size_t before = lettermill::MemoryInUseNow().resident;
  const auto start = std::chrono::steady_clock::now();
  {
    lettermill::MemoOutput out(memo);
    if (field != 3) {
      lettermill::TextToHex(input, out);
    } else {
      lettermill::HexToText(input, out);
    }
  }
  memo.viewport()->repaint();
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.resident = lettermill::MemoryInUseNow().resident - before;
  f.chars = memo.Model().size();
  return f;
}

// One filled field at a time, kept between the benchmarks that use it.
Filled &Field(int field) {
  static Filled current;
  static int which = -1;
  if (field < 0) {
    // The window goes while the application object still stands.
    current = Filled{};
    which = -1;
  } else if (which != field) {
    current = Filled{};
    current = Fill(field);
    which = field;
  }
  return current;
}

void Key(lettermill::AnsiMemo &memo, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
         const QString &text = QString()) {
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(&memo, &press);
  memo.viewport()->repaint();
}

void BM_Run(benchmark::State &state) {
  const int field = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Filled &f = Field(field);
    state.SetIterationTime(f.seconds);
    state.counters["s"] = f.seconds;
    state.counters["chars"] = static_cast<double>(f.chars);
    state.counters["MB/s"] = f.chars / f.seconds / 1e6;
    state.counters["rss_B_per_char"] = static_cast<double>(f.resident) / f.chars;
    state.counters["index_B_per_char"] =
        8.0 * f.form->Memo1->Layout().capacity() / static_cast<double>(f.chars);
    state.ResumeTiming();
  }
  state.SetLabel(kFieldNames[field]);
}

void BM_KeystrokeAtStart(benchmark::State &state) {
  const int field = static_cast<int>(state.range(0));
  lettermill::AnsiMemo &memo = *Field(field).form->Memo1;
  memo.setFocus();
  memo.setCursorPosition(0);
  for (auto _ : state) Key(memo, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
  state.SetLabel(kFieldNames[field]);
}

void BM_KeystrokeAtEnd(benchmark::State &state) {
  const int field = static_cast<int>(state.range(0));
  lettermill::AnsiMemo &memo = *Field(field).form->Memo1;
  memo.setFocus();
  memo.setCursorPosition(memo.Text().size());
  for (auto _ : state) Key(memo, Qt::Key_Y, Qt::NoModifier, QStringLiteral("y"));
  state.SetLabel(kFieldNames[field]);
}

void BM_PageDown(benchmark::State &state) {
  const int field = static_cast<int>(state.range(0));
  lettermill::AnsiMemo &memo = *Field(field).form->Memo1;
  memo.setFocus();
  memo.setCursorPosition(0);
  for (auto _ : state) Key(memo, Qt::Key_PageDown);
  state.SetLabel(kFieldNames[field]);
}

void BM_CtrlEnd(benchmark::State &state) {
  const int field = static_cast<int>(state.range(0));
  lettermill::AnsiMemo &memo = *Field(field).form->Memo1;
  memo.setFocus();
  for (auto _ : state) {
    state.PauseTiming();
    Key(memo, Qt::Key_Home, Qt::ControlModifier);
    state.ResumeTiming();
    Key(memo, Qt::Key_End, Qt::ControlModifier);
  }
  state.SetLabel(kFieldNames[field]);
}

void BM_ScrollStep(benchmark::State &state) {
  const int field = static_cast<int>(state.range(0));
  lettermill::AnsiMemo &memo = *Field(field).form->Memo1;
  QScrollBar *bar = memo.verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  for (auto _ : state) {
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    memo.viewport()->repaint();
  }
  state.SetLabel(kFieldNames[field]);
}

// A keystroke at the start, then the idle time until every line behind it
// is re-wrapped: all of it for a line of equal-width digits.
void BM_KeystrokeAtStartThenIdle(benchmark::State &state) {
  const int field = static_cast<int>(state.range(0));
  lettermill::AnsiMemo &memo = *Field(field).form->Memo1;
  memo.setFocus();
  while (memo.Layout().Pending()) QCoreApplication::processEvents();
  for (auto _ : state) {
    memo.setCursorPosition(0);
    Key(memo, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    while (memo.Layout().Pending()) QCoreApplication::processEvents();
  }
  state.SetLabel(kFieldNames[field]);
}

// Keys typed at the start at 10 a second, with the event loop running in
// between as it does for a user (the idle re-wrap takes its steps there):
// each key's latency from the moment it was due until the field has
// repainted, so time spent in an idle step that was running when the key
// came counts too. The iteration's time is the worst key.
void BM_TypingAtStartAt10PerSecond(benchmark::State &state) {
  using Clock = std::chrono::steady_clock;
  constexpr int kKeys = 50;
  constexpr auto kEvery = std::chrono::milliseconds(100);
  const int field = static_cast<int>(state.range(0));
  lettermill::AnsiMemo &memo = *Field(field).form->Memo1;
  memo.setFocus();
  while (memo.Layout().Pending()) QCoreApplication::processEvents();
  for (auto _ : state) {
    memo.setCursorPosition(0);
    std::vector<double> ms;
    auto due = Clock::now();
    for (int k = 0; k < kKeys; ++k) {
      while (Clock::now() < due) QCoreApplication::processEvents();
      Key(memo, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
      due += kEvery;
    }
    const double first = ms.front();
    std::sort(ms.begin(), ms.end());
    state.SetIterationTime(ms.back() / 1000);
    state.counters["worst_ms"] = ms.back();
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["first_ms"] = first;
  }
  while (memo.Layout().Pending()) QCoreApplication::processEvents();
  state.SetLabel(kFieldNames[field]);
}

// Select all and copy: the clipboard gets the text and the exact bytes.
void BM_CopyAll(benchmark::State &state) {
  const int field = static_cast<int>(state.range(0));
  lettermill::AnsiMemo &memo = *Field(field).form->Memo1;
  for (auto _ : state) {
    memo.selectAll();
    memo.copy();
  }
  memo.setCursorPosition(0);
  state.SetLabel(kFieldNames[field]);
}

// The field narrowed and widened by 40 pixels in turn: the whole text is
// laid out again.
void BM_ResizeRewrap(benchmark::State &state) {
  const int field = static_cast<int>(state.range(0));
  lettermill::AnsiMemo &memo = *Field(field).form->Memo1;
  const int width = memo.width();
  bool narrow = true;
  for (auto _ : state) {
    memo.resize(narrow ? width - 40 : width, memo.height());
    memo.viewport()->repaint();
    narrow = !narrow;
  }
  memo.resize(width, memo.height());
  state.counters["lines"] = static_cast<double>(memo.Layout().LineCount());
  state.SetLabel(kFieldNames[field]);
}

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Field by field, so that each is filled once.
  for (int field = 0; field < kFields; ++field) {
    const auto ms = benchmark::kMillisecond;
    benchmark::RegisterBenchmark("Run", BM_Run)
        ->Arg(field)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(ms);
    benchmark::RegisterBenchmark("KeystrokeAtStart", BM_KeystrokeAtStart)
        ->Arg(field)
        ->Iterations(10)
        ->Unit(ms);
    benchmark::RegisterBenchmark("KeystrokeAtStartThenIdle", BM_KeystrokeAtStartThenIdle)
        ->Arg(field)
        ->Iterations(3)
        ->Unit(ms);
    if (field == 2 || field == 4) {
      benchmark::RegisterBenchmark("TypingAtStartAt10PerSecond", BM_TypingAtStartAt10PerSecond)
          ->Arg(field)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(ms);
    }
    benchmark::RegisterBenchmark("KeystrokeAtEnd", BM_KeystrokeAtEnd)
        ->Arg(field)
        ->Iterations(10)
        ->Unit(ms);
    benchmark::RegisterBenchmark("PageDown", BM_PageDown)->Arg(field)->Iterations(10)->Unit(ms);
    benchmark::RegisterBenchmark("CtrlEnd", BM_CtrlEnd)->Arg(field)->Iterations(10)->Unit(ms);
    benchmark::RegisterBenchmark("ScrollStep", BM_ScrollStep)->Arg(field)->Iterations(10)->Unit(ms);
    benchmark::RegisterBenchmark("CopyAll", BM_CopyAll)->Arg(field)->Iterations(3)->Unit(ms);
    benchmark::RegisterBenchmark("ResizeRewrap", BM_ResizeRewrap)
        ->Arg(field)
        ->Iterations(4)
        ->Unit(ms);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Field(-1);
  return 0;
}
