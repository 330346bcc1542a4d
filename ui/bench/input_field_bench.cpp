// The input field with texts from 16 characters to 16 MiB: a keystroke at
// either end, a blink of the caret and a paste, each until repainted, and
// the memory the field takes per character. Run on the offscreen platform:
//   QT_QPA_PLATFORM=offscreen build/ui/bench/input_field_bench

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <memory>
#include <string>

#include "ansiedit.h"
#include "cp1251.h"
#include "memoryroom.h"
#include "unit1.h"

namespace {

TForm1 *g_form = nullptr;

lettermill::AnsiEdit &Edit() { return *g_form->Edit1; }

// Words of Latin and Cyrillic letters between spaces.
std::string Words(std::size_t n) {
  static const char kPattern[] = "lorem \xEB\xE5\xF2\xF2\xE5\xF0 ipsum 0041 ";
  std::string s;
  s.reserve(n);
  while (s.size() < n) s += kPattern;
  s.resize(n);
  return s;
}

void Fill(std::size_t n) {
  const std::string text = Words(n);
  Edit().SetBytes(text);
  QApplication::processEvents();
}

void Key(const QString &text, Qt::Key key = Qt::Key_unknown) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(&Edit(), &press);
}

// Typed into the start or the end of the text, until the field has
// repainted. Each keystroke goes where the last one went, so only the
// first pays for moving the gap.
void BM_KeystrokeAtStart(benchmark::State &state) {
  Fill(static_cast<std::size_t>(state.range(0)));
  Edit().home(false);
  for (auto _ : state) {
    Key(QStringLiteral("x"));
    Edit().repaint();
  }
}
void BM_KeystrokeAtEnd(benchmark::State &state) {
  Fill(static_cast<std::size_t>(state.range(0)));
  Edit().end(false);
  for (auto _ : state) {
    Key(QStringLiteral("x"));
    Edit().repaint();
  }
}

// A caret move by one character, until repainted.
void BM_CaretMove(benchmark::State &state) {
  Fill(static_cast<std::size_t>(state.range(0)));
  Edit().end(false);
  bool left = true;
  for (auto _ : state) {
    Key(QString(), left ? Qt::Key_Left : Qt::Key_Right);
    left = !left;
    Edit().repaint();
  }
}

// What one blink of the caret repaints.
void BM_Blink(benchmark::State &state) {
  Fill(static_cast<std::size_t>(state.range(0)));
  Edit().end(false);
  for (auto _ : state) Edit().repaint(Edit().CursorRect().adjusted(-1, 0, 1, 0));
}

// A paste of the whole size over the whole text, until repainted.
void BM_Paste(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Fill(16);
  QApplication::clipboard()->setText(lettermill::cp1251::Decode(Words(n)));
  for (auto _ : state) {
    Edit().selectAll();
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(&Edit(), &paste);
    Edit().repaint();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
  QApplication::clipboard()->clear();
}

// The field's memory per character held: what its resident size grows by
// when it takes the text, over the text's size.
void BM_MemoryPerCharacter(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Edit().SetBytes({});
  double per_char = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Edit().SetBytes({});
    const std::string text = Words(n);
    // Memory freed before goes back first, or the field would reuse it
    // unseen.
    malloc_trim(0);
    const std::size_t before = lettermill::MemoryInUseNow().resident;
    state.ResumeTiming();
    Edit().SetBytes(text);
    Edit().repaint();
    state.PauseTiming();
    per_char = static_cast<double>(lettermill::MemoryInUseNow().resident - before) /
               static_cast<double>(n);
    state.ResumeTiming();
  }
  state.counters["bytes_per_char"] = per_char;
}

constexpr std::int64_t kSizes[] = {16, 16 << 10, 1 << 20, 16 << 20};

void Sizes(benchmark::internal::Benchmark *b) {
  for (const std::int64_t n : kSizes) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_KeystrokeAtStart)->Apply(Sizes);
BENCHMARK(BM_KeystrokeAtEnd)->Apply(Sizes);
BENCHMARK(BM_CaretMove)->Apply(Sizes);
BENCHMARK(BM_Blink)->Apply(Sizes);
BENCHMARK(BM_Paste)->Arg(16 << 10)->Arg(1 << 20)->Arg(4 << 20)->Arg(16 << 20)->Iterations(5)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_MemoryPerCharacter)
    ->Arg(16 << 10)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  auto form = std::make_unique<TForm1>();
  g_form = form.get();
  form->show();
  QApplication::setActiveWindow(form.get());
  form->Edit1->setFocus(Qt::OtherFocusReason);
  QApplication::processEvents();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
