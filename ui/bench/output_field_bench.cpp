// The output field holding a lot: how long a run that fills it takes, and
// what a keystroke, Page Down, Ctrl+End, a scroll step and a re-wrap cost
// once it is full, each timed until the field has repainted; the memory it
// holds per character; and a repaint of a view full of words or of control
// bytes. Run on the offscreen platform:
//   QT_QPA_PLATFORM=offscreen build/ui/bench/output_field_bench
//
// DecodeRun and EncodeRun: a decoding run of the hex of 16 MiB of prose,
// and an encoding run of the prose, with what each one's conversion and
// its wrap cost on their own.
//
// Fields (the benchmark argument): 0: 1 MiB of hex output, one line;
// 1: 16 MiB; 2: 64 MiB; 3: a million short lines ("Hello 12" CR LF); 4: 64
// MiB of digits only, the worst case for re-wrapping; 5: 256 MiB of digits
// only (for the copy's memory alone); 6: field 4 again, for the first keys
// after its run; each from one run.
//
// The selection rows (SelectAll, SelectToEnd, DoubleClickWord, CopyAll's
// memory) mean most on an X server, where selecting owns the primary
// selection, which the offscreen platform does not have:
//   xvfb-run -a env QT_QPA_PLATFORM=xcb build/ui/bench/output_field_bench
//     --benchmark_filter='Select|DoubleClick|CopyAllMemory'

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ansimemo.h"
#include "bench_main.h"
#include "conversion.h"
#include "gap_buffer.h"
#include "memooutput.h"
#include "memoryroom.h"
#include "peak_resident.h"
#include "prose.h"
#include "unit1.h"
#include "wrap_index.h"

namespace {

constexpr int kFields = 7;
// The fields every row runs on; the last is for the copy's memory only.
constexpr int kRowFields = 5;
const char *const kFieldNames[kFields] = {"1 MiB one line",
                                          "16 MiB one line",
                                          "64 MiB one line",
                                          "1 M short lines",
                                          "64 MiB one line of digits only",
                                          "256 MiB one line of digits only",
                                          "64 MiB one line of digits only, just filled"};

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
  } else if (field == 4 || field == 5 || field == 6) {
    // "0030" again and again: digits all as wide as each other, so a
    // keystroke at the start moves every wrap of the line behind it.
    input.assign(field == 5 ? kInputBytes[2] * 4 : kInputBytes[2], '0');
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

// The output field of the row's field (its first argument), filled once
// for all the rows that run on it.
lettermill::AnsiMemo &MemoOfRow(const benchmark::State &state) {
  return *Field(static_cast<int>(state.range(0))).form->Memo1;
}

// Labels the row with what its field holds.
void LabelWithField(benchmark::State &state) { state.SetLabel(kFieldNames[state.range(0)]); }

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
  LabelWithField(state);
}

void BM_KeystrokeAtStart(benchmark::State &state) {
  lettermill::AnsiMemo &memo = MemoOfRow(state);
  memo.setFocus();
  memo.setCursorPosition(0);
  for (auto _ : state) Key(memo, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
  LabelWithField(state);
}

void BM_KeystrokeAtEnd(benchmark::State &state) {
  lettermill::AnsiMemo &memo = MemoOfRow(state);
  memo.setFocus();
  memo.setCursorPosition(memo.Text().size());
  for (auto _ : state) Key(memo, Qt::Key_Y, Qt::NoModifier, QStringLiteral("y"));
  LabelWithField(state);
}

void BM_PageDown(benchmark::State &state) {
  lettermill::AnsiMemo &memo = MemoOfRow(state);
  memo.setFocus();
  memo.setCursorPosition(0);
  for (auto _ : state) Key(memo, Qt::Key_PageDown);
  LabelWithField(state);
}

void BM_CtrlEnd(benchmark::State &state) {
  lettermill::AnsiMemo &memo = MemoOfRow(state);
  memo.setFocus();
  for (auto _ : state) {
    state.PauseTiming();
    Key(memo, Qt::Key_Home, Qt::ControlModifier);
    state.ResumeTiming();
    Key(memo, Qt::Key_End, Qt::ControlModifier);
  }
  LabelWithField(state);
}

void BM_ScrollStep(benchmark::State &state) {
  lettermill::AnsiMemo &memo = MemoOfRow(state);
  QScrollBar *bar = memo.verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  for (auto _ : state) {
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    memo.viewport()->repaint();
  }
  LabelWithField(state);
}

// A keystroke at the start, then the idle time until every line behind it
// is re-wrapped: all of it for a line of equal-width digits.
void BM_KeystrokeAtStartThenIdle(benchmark::State &state) {
  lettermill::AnsiMemo &memo = MemoOfRow(state);
  memo.setFocus();
  while (memo.Layout().Pending()) QCoreApplication::processEvents();
  for (auto _ : state) {
    memo.setCursorPosition(0);
    Key(memo, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    while (memo.Layout().Pending()) QCoreApplication::processEvents();
  }
  LabelWithField(state);
}

// Keys typed at the start at 10 a second for 10 s, with the event loop
// running in between as it does for a user (the idle re-wrap takes its
// steps there): each key's latency from the moment it was due until the
// field has repainted, so time spent in an idle step that was running when
// the key came counts too. The iteration's time is the worst key. On field
// 6 the first key is the first edit after the run, which moves the text
// behind it.
void BM_TypingAtStartAt10PerSecond(benchmark::State &state) {
  using Clock = std::chrono::steady_clock;
  constexpr int kKeys = 100;
  constexpr auto kEvery = std::chrono::milliseconds(100);
  lettermill::AnsiMemo &memo = MemoOfRow(state);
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
  LabelWithField(state);
}

// The whole view repainted, a fresh field holding words (0) or the control
// bytes 0x01-0x1F and DEL only (1), which no font at hand has pictures for.
void BM_RepaintView(benchmark::State &state) {
  Field(-1);
  TForm1 form;
  form.show();
  lettermill::AnsiMemo &memo = *form.Memo1;
  static const char kWords[] = "lorem \xEB\xE5\xF2\xF2\xE5\xF0 ipsum 0041 ";
  std::string text;
  for (std::size_t i = 0; text.size() < (std::size_t{1} << 14); ++i) {
    text += state.range(0) == 0 ? kWords[i % (sizeof kWords - 1)]
                                : static_cast<char>(i % 32 == 31 ? 0x7F : i % 32 + 1);
  }
  memo.SetBytes(text);
  QApplication::processEvents();
  for (auto _ : state) memo.viewport()->repaint();
  state.SetLabel(state.range(0) == 0 ? "words" : "control bytes");
}

// Select all and copy: the clipboard gets the text and the exact bytes.
void BM_CopyAll(benchmark::State &state) {
  lettermill::AnsiMemo &memo = MemoOfRow(state);
  for (auto _ : state) {
    memo.selectAll();
    memo.copy();
  }
  memo.setCursorPosition(0);
  LabelWithField(state);
}

// Select all and cut, beside CopyAll: the bytes' one copy for the
// clipboard is all a cut should cost beyond it. Undo brings the text back
// between iterations, untimed.
void BM_CutAll(benchmark::State &state) {
  lettermill::AnsiMemo &memo = MemoOfRow(state);
  memo.setFocus();
  for (auto _ : state) {
    Key(memo, Qt::Key_A, Qt::ControlModifier);
    Key(memo, Qt::Key_X, Qt::ControlModifier);
    state.PauseTiming();
    Key(memo, Qt::Key_Z, Qt::ControlModifier);
    state.ResumeTiming();
  }
  Key(memo, Qt::Key_Home, Qt::ControlModifier);
  LabelWithField(state);
}

std::size_t Resident() { return lettermill::MemoryInUseNow().resident; }

// What FromTheStart empties.
enum Emptied { kPrimarySelection = 1, kClipboard = 2 };

// Ctrl+Home, then the `emptied` parts of the clipboard cleared, their
// events handled and the freed memory given back: returns the resident
// memory then, for what the action next grows it by.
std::size_t FromTheStart(lettermill::AnsiMemo &memo, int emptied) {
  QClipboard *clipboard = QApplication::clipboard();
  Key(memo, Qt::Key_Home, Qt::ControlModifier);
  if (emptied & kClipboard) clipboard->clear();
  if ((emptied & kPrimarySelection) && clipboard->supportsSelection()) {
    clipboard->clear(QClipboard::Selection);
  }
  QApplication::processEvents();
  malloc_trim(0);
  return Resident();
}

// Ctrl+A, then Ctrl+C, each until repainted, and the clipboard's events.
void CopyAllByKeys(lettermill::AnsiMemo &memo) {
  Key(memo, Qt::Key_A, Qt::ControlModifier);
  Key(memo, Qt::Key_C, Qt::ControlModifier);
  QApplication::processEvents();
}

// Ends a row that copies: the clipboard emptied and the caret at the start
// again, for the next row; then the row's `counters` and its label.
//   EndCopyRow(state, memo, {{"extra_MiB", 1.5}});
void EndCopyRow(benchmark::State &state, lettermill::AnsiMemo &memo,
                std::initializer_list<std::pair<const char *, double>> counters) {
  QApplication::clipboard()->clear();
  Key(memo, Qt::Key_Home, Qt::ControlModifier);
  for (const auto &[name, value] : counters) state.counters[name] = value;
  LabelWithField(state);
}

double MiB(std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// The rounds of a benchmark that measures memory: each round `start(memo)`
// readies the field and returns the resident memory to measure from, then
// `action(memo)` is timed, then `grown(before)` says how far the memory
// grew since `before`. Only the action is timed. Returns the most any
// round grew by.
//   const std::size_t most = MostGrownInRounds(state, memo, start, action, grown);
template <typename Start, typename Action, typename Grown>
std::size_t MostGrownInRounds(benchmark::State &state, lettermill::AnsiMemo &memo, Start start,
                              Action action, Grown grown) {
  std::size_t most = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::size_t before = start(memo);
    state.ResumeTiming();
    action(memo);
    state.PauseTiming();
    most = std::max(most, grown(before));
    state.ResumeTiming();
  }
  return most;
}

// How far the resident memory now is above `before`; 0 below it.
std::size_t ResidentGrownSince(std::size_t before) {
  const std::size_t now = Resident();
  return now - std::min(now, before);
}

// A selecting action from a collapsed caret at the start, until repainted,
// with what the process's resident memory grew by (extra_MiB, the most of
// any iteration). Each iteration starts with nobody owning the primary
// selection, so each pays for taking it.
template <typename Action>
void TimeSelecting(benchmark::State &state, Action action) {
  lettermill::AnsiMemo &memo = MemoOfRow(state);
  memo.setFocus();
  const std::size_t most = MostGrownInRounds(
      state, memo, [](lettermill::AnsiMemo &m) { return FromTheStart(m, kPrimarySelection); },
      action, ResidentGrownSince);
  state.counters["extra_MiB"] = MiB(most);
  state.counters["selected"] =
      static_cast<double>(memo.Model().SelectionEnd() - memo.Model().SelectionStart());
  Key(memo, Qt::Key_Home, Qt::ControlModifier);
  LabelWithField(state);
}

void BM_SelectAll(benchmark::State &state) {
  TimeSelecting(state,
                [](lettermill::AnsiMemo &memo) { Key(memo, Qt::Key_A, Qt::ControlModifier); });
}

void BM_SelectToEnd(benchmark::State &state) {
  TimeSelecting(state, [](lettermill::AnsiMemo &memo) {
    Key(memo, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
  });
}

// A double or triple click (`count`) on the field's first line, then the
// repaint. Each lands 40 pixels right of the one before (`clicks` counts
// them), so that none is taken for the next click of the one before.
void ClickTimes(lettermill::AnsiMemo &memo, int &clicks, int count) {
  QWidget *surface = memo.viewport();
  const QPointF at(20 + 40 * (clicks++ % 8), 5);
  const QPointF global = surface->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QMouseEvent twice(QEvent::MouseButtonDblClick, at, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(surface, &press);
  QApplication::sendEvent(surface, &release);
  QApplication::sendEvent(surface, &twice);
  QApplication::sendEvent(surface, &release);
  if (count == 3) {
    QApplication::sendEvent(surface, &press);
    QApplication::sendEvent(surface, &release);
  }
  surface->repaint();
}

// A double click in the one long word: the word is the whole text.
void BM_DoubleClickWord(benchmark::State &state) {
  int clicks = 0;
  TimeSelecting(state, [&clicks](lettermill::AnsiMemo &memo) { ClickTimes(memo, clicks, 2); });
}

// Ctrl+Right from the start over the one long word.
void BM_WordRight(benchmark::State &state) {
  TimeSelecting(state,
                [](lettermill::AnsiMemo &memo) { Key(memo, Qt::Key_Right, Qt::ControlModifier); });
}

// A triple click in the one paragraph: it is the whole text.
void BM_TripleClick(benchmark::State &state) {
  int clicks = 0;
  TimeSelecting(state, [&clicks](lettermill::AnsiMemo &memo) { ClickTimes(memo, clicks, 3); });
}

// Ctrl+A, then Ctrl+C, each until repainted: what the resident memory has
// grown by once the clipboard holds the text, per character of it.
void BM_CopyAllMemory(benchmark::State &state) {
  lettermill::AnsiMemo &memo = MemoOfRow(state);
  memo.setFocus();
  double per_char = 0;
  const std::size_t most = MostGrownInRounds(
      state, memo,
      [](lettermill::AnsiMemo &m) { return FromTheStart(m, kClipboard | kPrimarySelection); },
      CopyAllByKeys,
      [&](std::size_t before) {
        const std::size_t grown = ResidentGrownSince(before);
        per_char = static_cast<double>(grown) / static_cast<double>(memo.Model().size());
        return grown;
      });
  EndCopyRow(state, memo, {{"extra_B_per_char", per_char}, {"extra_MiB", MiB(most)}});
}

// Once Ctrl+A, Ctrl+C have put the whole text on the clipboard, another
// program (xclip) reads it as UTF-8 text: the time until it has all of it
// (read_MiB), and how far the resident memory rose above where it was
// before the copy (peak_extra_MiB). X11 only.
void BM_CopyAllThenRead(benchmark::State &state) {
  lettermill::AnsiMemo &memo = MemoOfRow(state);
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    state.SkipWithError("needs an X server (QT_QPA_PLATFORM=xcb)");
    return;
  }
  memo.setFocus();
  double read = 0;
  std::optional<QProcess> xclip;
  const auto copy_all = [](lettermill::AnsiMemo &m) {
    const std::size_t before = FromTheStart(m, kClipboard);
    lettermill::bench::ResetPeakResident();
    CopyAllByKeys(m);
    return before;
  };
  const auto read_it = [&xclip](lettermill::AnsiMemo &) {
    xclip.emplace();
    xclip->start(QStringLiteral("sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("xclip -o -selection clipboard -t UTF8_STRING | wc -c")});
    xclip->waitForStarted();
    while (xclip->state() != QProcess::NotRunning) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      xclip->waitForFinished(1);
    }
  };
  const std::size_t most =
      MostGrownInRounds(state, memo, copy_all, read_it, [&](std::size_t before) {
        read = MiB(xclip->readAllStandardOutput().trimmed().toULongLong());
        const std::size_t peak = lettermill::bench::PeakResident();
        return peak - std::min(peak, before);
      });
  EndCopyRow(state, memo, {{"read_MiB", read}, {"peak_extra_MiB", MiB(most)}});
}

// The field narrowed and widened by 40 pixels in turn: the whole text is
// laid out again.
void BM_ResizeRewrap(benchmark::State &state) {
  lettermill::AnsiMemo &memo = MemoOfRow(state);
  const int width = memo.width();
  bool narrow = true;
  for (auto _ : state) {
    memo.resize(narrow ? width - 40 : width, memo.height());
    memo.viewport()->repaint();
    narrow = !narrow;
  }
  memo.resize(width, memo.height());
  state.counters["lines"] = static_cast<double>(memo.Layout().LineCount());
  LabelWithField(state);
}

// A conversion run of `input` into a fresh window's output field, until
// repainted (run_ms), beside its two parts on their own: `convert` into
// storage touched beforehand that only stores each piece, as the field's
// appender does, written in place where the conversion can (convert_ms),
// and the wrap's measure of the `expected` bytes appended a block at a time,
// as the run appends them, in the field's font and width (wrap_ms). Each the
// mean of the iterations. `convert(input, sink)` runs the conversion.
template <typename Convert>
void TimeRunAndItsParts(benchmark::State &state, std::string_view input,
                        const std::string &expected, Convert convert) {
  Field(-1);
  struct StoringSink {
    char *cursor, *end;
    void Append(std::string_view piece) {
      std::memcpy(cursor, piece.data(), piece.size());
      cursor += piece.size();
    }
    void EndLine() {}
    std::span<char> PieceRoom(std::size_t size) {
      const auto left = static_cast<std::size_t>(end - cursor);
      return {cursor, left - left % size};
    }
    void Wrote(std::size_t bytes) { cursor += bytes; }
  };
  // Touched once, so that the conversion does not pay for faulting it in.
  std::string stored(expected.size(), 'x');
  using Clock = std::chrono::steady_clock;
  const auto ms_since = [](Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  double run = 0, converting = 0, wrap = 0;
  for (auto _ : state) {
    TForm1 form;
    form.show();
    QApplication::processEvents();
    lettermill::AnsiMemo &memo = *form.Memo1;
    auto start = Clock::now();
    {
      lettermill::MemoOutput out(memo);
      convert(input, out);
    }
    memo.viewport()->repaint();
    run += ms_since(start);
    if (memo.Model().size() != expected.size() + 2) state.SkipWithError("the run lost bytes");

    start = Clock::now();
    StoringSink sink{stored.data(), stored.data() + stored.size()};
    convert(input, sink);
    converting += ms_since(start);
    benchmark::DoNotOptimize(stored.data());
    if (stored != expected) state.SkipWithError("the conversion lost bytes");

    lettermill::text::GapBuffer text;
    text.Reserve(expected.size());
    lettermill::text::WrapIndex index;
    index.Rebuild(text, memo.Layout().advances(), memo.Layout().width());
    const std::string_view all(expected);
    double spent = 0;
    for (std::size_t at = 0; at < all.size(); at += lettermill::MemoOutput::kBlockBytes) {
      const std::string_view block = all.substr(at, lettermill::MemoOutput::kBlockBytes);
      start = Clock::now();
      index.Reserve(index.AppendNeeded(text, block));
      spent += ms_since(start);
      text.Insert(text.size(), block);
      start = Clock::now();
      index.ApplyAppend(text, at);
      spent += ms_since(start);
    }
    wrap += spent;
    // The field holds one line more: the empty one behind the run's line end.
    if (index.LineCount() + 1 != memo.Layout().LineCount()) {
      state.SkipWithError("the wrap differs from the field's");
    }
    state.counters["lines"] = static_cast<double>(index.LineCount());
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["run_ms"] = run / n;
  state.counters["convert_ms"] = converting / n;
  state.counters["wrap_ms"] = wrap / n;
  state.counters["wrap_per_convert"] = wrap / converting;
}

constexpr std::size_t kRunProseBytes = std::size_t{16} << 20;

// A decoding run of the hex of 16 MiB of prose (64 MiB of hex).
void BM_DecodeRun(benchmark::State &state) {
  const std::string prose = lettermill::bench::Prose(kRunProseBytes);
  TimeRunAndItsParts(state, lettermill::bench::HexOf(prose), prose,
                     [](std::string_view hex, auto &out) { lettermill::HexToText(hex, out); });
}

// The encoding run of 16 MiB of prose, its groups written in place.
void BM_EncodeRun(benchmark::State &state) {
  const std::string prose = lettermill::bench::Prose(kRunProseBytes);
  TimeRunAndItsParts(state, prose, lettermill::bench::HexOf(prose),
                     [](std::string_view text, auto &out) { lettermill::TextToHex(text, out); });
}

// Registers the row `name` of `run` on the field numbered `field`, timed
// over `rounds` rounds and shown in milliseconds, for the caller to add to.
//   FieldRow("PageDown", BM_PageDown, 0, 10);
benchmark::internal::Benchmark *FieldRow(const char *name, void (*run)(benchmark::State &),
                                         int field, int rounds) {
  return benchmark::RegisterBenchmark(name, run)->Arg(field)->Iterations(rounds)->Unit(
      benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char **argv) {
  lettermill::bench::DrawOffscreenUnlessTold();
  QApplication app(argc, argv);
  // Field by field, so that each is filled once.
  for (int field = 0; field < kRowFields; ++field) {
    FieldRow("Run", BM_Run, field, 1)->UseManualTime();
    FieldRow("KeystrokeAtStart", BM_KeystrokeAtStart, field, 10);
    FieldRow("KeystrokeAtStartThenIdle", BM_KeystrokeAtStartThenIdle, field, 3);
    if (field == 2 || field == 4) {
      FieldRow("TypingAtStartAt10PerSecond", BM_TypingAtStartAt10PerSecond, field, 1)
          ->UseManualTime();
    }
    FieldRow("KeystrokeAtEnd", BM_KeystrokeAtEnd, field, 10);
    FieldRow("PageDown", BM_PageDown, field, 10);
    FieldRow("CtrlEnd", BM_CtrlEnd, field, 10);
    FieldRow("ScrollStep", BM_ScrollStep, field, 10);
    FieldRow("CopyAll", BM_CopyAll, field, 3);
    FieldRow("CutAll", BM_CutAll, field, 3);
    FieldRow("ResizeRewrap", BM_ResizeRewrap, field, 4);
  }
  // The selection and the copy of a line of 64 M digits, then the copy of
  // 256 M.
  FieldRow("SelectAll", BM_SelectAll, 4, 3);
  FieldRow("SelectToEnd", BM_SelectToEnd, 4, 3);
  FieldRow("DoubleClickWord", BM_DoubleClickWord, 4, 3);
  FieldRow("WordRight", BM_WordRight, 4, 3);
  FieldRow("TripleClick", BM_TripleClick, 4, 3);
  for (const int field : {4, 5}) {
    FieldRow("CopyAllMemory", BM_CopyAllMemory, field, 2);
    FieldRow("CopyAllThenRead", BM_CopyAllThenRead, field, 1);
  }
  FieldRow("TypingAtStartAt10PerSecond", BM_TypingAtStartAt10PerSecond, 6, 1)->UseManualTime();
  benchmark::RegisterBenchmark("DecodeRun", BM_DecodeRun)
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("EncodeRun", BM_EncodeRun)
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("RepaintView", BM_RepaintView)
      ->Arg(0)
      ->Arg(1)
      ->Unit(benchmark::kMicrosecond);
  const int status = lettermill::bench::RunPickedBenchmarks(argc, argv);
  Field(-1);
  return status;
}
