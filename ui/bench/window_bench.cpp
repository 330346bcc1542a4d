// Runs through the window's real handlers, timed until the output field has
// repainted. Run on the offscreen platform:
//   QT_QPA_PLATFORM=offscreen build/ui/bench/window_bench

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <memory>
#include <string>

#include "ansiedit.h"
#include "ansimemo.h"
#include "bench_main.h"
#include "cp1251.h"
#include "prose.h"
#include "unit1.h"

namespace {

using lettermill::bench::HexOf;
using lettermill::bench::Prose;
using lettermill::bench::SizeRows;

std::unique_ptr<TForm1> ShownForm() {
  auto form = std::make_unique<TForm1>();
  form->show();
  QApplication::processEvents();
  return form;
}

void PressAndRepaint(TForm1 &form, QPushButton *button) {
  button->click();
  form.Memo1->viewport()->repaint();
  form.repaint();
}

void SetInput(TForm1 &form, const std::string &bytes) {
  form.Edit1->setText(lettermill::cp1251::Decode(bytes));
}

// One run of `input` through `button` on a fresh window per iteration.
void TimeRuns(benchmark::State &state, const std::string &input, QPushButton *TForm1::*button) {
  for (auto _ : state) {
    state.PauseTiming();
    auto form = ShownForm();
    SetInput(*form, input);
    // The input is on screen before anyone clicks: its first paint is not
    // the run's.
    form->repaint();
    state.ResumeTiming();
    PressAndRepaint(*form, (*form).*button);
    state.PauseTiming();
    form.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_Encode(benchmark::State &state) {
  TimeRuns(state, Prose(static_cast<std::size_t>(state.range(0))), &TForm1::Button2);
}
BENCHMARK(BM_Encode)->Apply(SizeRows<3, 64 << 10, 256 << 10, 1 << 20>);
// Large runs, whose cost is the field's appending rather than the clicks
// around it: 4, 16 and 64 MiB of input become 16, 64 and 256 MiB of hex.
BENCHMARK(BM_Encode)->Name("BM_EncodeLarge")->Apply(SizeRows<3, 4 << 20, 16 << 20, 64 << 20>);

// Decodes the hex of as much text as BM_Encode encodes.
void BM_Decode(benchmark::State &state) {
  TimeRuns(state, HexOf(Prose(static_cast<std::size_t>(state.range(0)))), &TForm1::Button1);
}
BENCHMARK(BM_Decode)->Apply(SizeRows<3, 64 << 10, 256 << 10, 1 << 20>);

// A small run into an empty field and into one that holds 4 MiB of hex
// already: the second should cost about the same.
void BM_Encode1KiB(benchmark::State &state) {
  const bool full = state.range(0) != 0;
  auto form = ShownForm();
  if (full) {
    SetInput(*form, Prose(1 << 20));
    PressAndRepaint(*form, form->Button2);
  }
  SetInput(*form, Prose(1 << 10));
  for (auto _ : state) PressAndRepaint(*form, form->Button2);
  state.SetLabel(full ? "field holds 4 MiB" : "empty field");
}
BENCHMARK(BM_Encode1KiB)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

// A paste over the whole of Edit1, from the clipboard holding `n`
// characters of prose, until the window has repainted.
void BM_PasteIntoEdit1(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto form = ShownForm();
  SetInput(*form, "x");
  QApplication::clipboard()->setText(lettermill::cp1251::Decode(Prose(n)));
  for (auto _ : state) {
    form->Edit1->selectAll();
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QApplication::sendEvent(form->Edit1, &paste);
    form->repaint();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
  QApplication::clipboard()->clear();
}
BENCHMARK(BM_PasteIntoEdit1)->Apply(SizeRows<5, 16 << 20, 64 << 20>);

}  // namespace

int main(int argc, char **argv) {
  lettermill::bench::DrawOffscreenUnlessTold();
  QApplication app(argc, argv);
  return lettermill::bench::RunPickedBenchmarks(argc, argv);
}
