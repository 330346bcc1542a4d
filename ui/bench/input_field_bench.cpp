// The input field with texts from 16 characters to 16 MiB: a keystroke at
// either end, a blink of the caret and a paste, each until repainted, a
// repaint of the whole field holding words or control bytes, and
// the memory the field takes per character. Run on the offscreen platform:
//   QT_QPA_PLATFORM=offscreen build/ui/bench/input_field_bench
//
// Selecting (SelectAll, SelectToStart) means most on an X server, where it
// owns the primary selection, and RightClickHugeClipboard then has another
// program (xclip) own the clipboard:
//   xvfb-run -a env QT_QPA_PLATFORM=xcb build/ui/bench/input_field_bench
//     --benchmark_filter='Select|RightClick'

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "ansiedit.h"
#include "bench_main.h"
#include "cp1251.h"
#include "memoryroom.h"
#include "peak_resident.h"
#include "unit1.h"

namespace {

using lettermill::bench::SizeRows;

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

// The control bytes 0x01-0x1F and DEL again and again: no font at hand has
// pictures for them, so each is drawn as a box of its own.
std::string ControlBytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 32 == 31 ? 0x7F : i % 32 + 1);
  return s;
}

void Key(const QString &text, Qt::Key key = Qt::Key_unknown) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(&Edit(), &press);
}

// Typed into the start or the end of the text, until the field has
// repainted. Each keystroke goes where the last one went, so only the
// first pays for moving the gap.
void TypeAt(benchmark::State &state, bool at_end) {
  Fill(static_cast<std::size_t>(state.range(0)));
  if (at_end) {
    Edit().end(false);
  } else {
    Edit().home(false);
  }
  for (auto _ : state) {
    Key(QStringLiteral("x"));
    Edit().repaint();
  }
}
void BM_KeystrokeAtStart(benchmark::State &state) { TypeAt(state, false); }
void BM_KeystrokeAtEnd(benchmark::State &state) { TypeAt(state, true); }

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

// The whole field repainted, holding words (0) or control bytes only (1).
void BM_RepaintWhole(benchmark::State &state) {
  constexpr std::size_t kBytes = 1 << 10;
  Edit().SetBytes(state.range(0) == 0 ? Words(kBytes) : ControlBytes(kBytes));
  Edit().home(false);
  QApplication::processEvents();
  for (auto _ : state) Edit().repaint();
  state.SetLabel(state.range(0) == 0 ? "words" : "control bytes");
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

std::size_t Resident() { return lettermill::MemoryInUseNow().resident; }

void Key(Qt::Key key, Qt::KeyboardModifiers mods) {
  QKeyEvent press(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(&Edit(), &press);
  Edit().repaint();
}

// A selecting key from a collapsed caret (at the end for Shift+Home, else
// at the start), until repainted, with what the resident memory grew by
// (extra_MiB, the most of any iteration). Each iteration starts with nobody
// owning the primary selection, so each pays for taking it.
void TimeSelectingKey(benchmark::State &state, Qt::Key key, Qt::KeyboardModifiers mods) {
  Fill(static_cast<std::size_t>(state.range(0)));
  QClipboard *clipboard = QApplication::clipboard();
  std::size_t most = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (key == Qt::Key_Home) {
      Edit().end(false);
    } else {
      Edit().home(false);
    }
    if (clipboard->supportsSelection()) clipboard->clear(QClipboard::Selection);
    QApplication::processEvents();
    malloc_trim(0);
    const std::size_t before = Resident();
    state.ResumeTiming();
    Key(key, mods);
    state.PauseTiming();
    most = std::max(most, Resident() - std::min(Resident(), before));
    state.ResumeTiming();
  }
  state.counters["extra_MiB"] = static_cast<double>(most) / (1 << 20);
  state.counters["selected"] =
      static_cast<double>(Edit().Model().SelectionEnd() - Edit().Model().SelectionStart());
  Edit().home(false);
}

void BM_SelectAll(benchmark::State &state) {
  TimeSelectingKey(state, Qt::Key_A, Qt::ControlModifier);
}
void BM_SelectToStart(benchmark::State &state) {
  TimeSelectingKey(state, Qt::Key_Home, Qt::ShiftModifier);
}

// Another program owning the clipboard with `data`: xclip, once this
// process can see it offer text. nullptr when that cannot be set up.
std::unique_ptr<QProcess> ForeignClipboard(const QByteArray &data) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto owner = std::make_unique<QProcess>();
  owner->start(QStringLiteral("xclip"),
               {QStringLiteral("-i"), QStringLiteral("-quiet"), QStringLiteral("-selection"),
                QStringLiteral("clipboard")});
  if (!owner->waitForStarted(10000)) return nullptr;
  owner->write(data);
  owner->closeWriteChannel();
  while (owner->bytesToWrite() > 0) owner->waitForBytesWritten(1000);
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 60000) {
    QProcess targets;
    targets.start(QStringLiteral("xclip"),
                  {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                   QStringLiteral("-t"), QStringLiteral("TARGETS")});
    targets.waitForFinished(10000);
    if (targets.readAllStandardOutput().contains("UTF8_STRING")) return owner;
    QThread::msleep(50);
  }
  owner->kill();
  owner->waitForFinished();
  return nullptr;
}

// A right click in the field with 256 MiB of text on the clipboard, until
// the menu is up: the time, and what the resident memory grew by
// (peak_extra_MiB, from the process's peak). The clipboard is another
// program's on X11 (owner: 1), else this process's own (owner: 0).
void BM_RightClickHugeClipboard(benchmark::State &state) {
  const std::size_t n = std::size_t{256} << 20;
  Fill(16);
  QByteArray text(static_cast<qsizetype>(n), 'a');
  std::unique_ptr<QProcess> owner = ForeignClipboard(text);
  if (!owner) QApplication::clipboard()->setText(QString::fromLatin1(text));
  text = QByteArray();
  QApplication::processEvents();
  malloc_trim(0);
  const std::size_t before = Resident();
  lettermill::bench::ResetPeakResident();
  const std::size_t peak_before = lettermill::bench::PeakResident();
  for (auto _ : state) {
    const QPoint at(10, Edit().height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, Edit().mapToGlobal(at));
    QApplication::sendEvent(&Edit(), &event);
    QApplication::processEvents();
    state.PauseTiming();
    if (QWidget *menu = QApplication::activePopupWidget()) menu->close();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  const std::size_t after = Resident(), peak = lettermill::bench::PeakResident();
  state.counters["owner_other_process"] = owner ? 1 : 0;
  state.counters["extra_MiB"] = static_cast<double>(after - std::min(after, before)) / (1 << 20);
  state.counters["peak_extra_MiB"] =
      static_cast<double>(peak - std::min(peak, peak_before)) / (1 << 20);
  QApplication::clipboard()->clear();
  if (owner) {
    owner->kill();
    owner->waitForFinished();
  }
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
BENCHMARK(BM_RepaintWhole)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Paste)->Apply(SizeRows<5, 16 << 10, 1 << 20, 4 << 20, 16 << 20>);
BENCHMARK(BM_SelectAll)->Apply(SizeRows<3, 64 << 20>);
BENCHMARK(BM_SelectToStart)->Apply(SizeRows<3, 64 << 20>);
BENCHMARK(BM_RightClickHugeClipboard)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryPerCharacter)->Apply(SizeRows<1, 16 << 10, 1 << 20, 16 << 20>);

}  // namespace

int main(int argc, char **argv) {
  lettermill::bench::DrawOffscreenUnlessTold();
  QApplication app(argc, argv);
  auto form = std::make_unique<TForm1>();
  g_form = form.get();
  form->show();
  QApplication::setActiveWindow(form.get());
  form->Edit1->setFocus(Qt::OtherFocusReason);
  QApplication::processEvents();
  return lettermill::bench::RunPickedBenchmarks(argc, argv);
}
