// Drives the text core as the fields do, with random edits, appends, undo,
// redo, widths, advances and failing allocations, and checks it against
// references written from the headers' contracts:
// - TextModel against a string with whole-state undo snapshots: text,
//   caret, selection, and what undo and redo give, after every step; an
//   edit that throws leaves all of it, redo steps included, as it was;
// - WrapIndex, kept up to date the way a field keeps it, against the layout
//   rules applied byte by byte, and against Rebuild on a fresh index, in
//   the form of the wrap's scan the input picks;
// - GapBuffer against a string, with the strong guarantee.
//
// Allocations fail through the growth check (text::SetGrowthCheck) and
// through operator new: once after a countdown, or from then on until the
// step ends.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failing_allocation.h"
#include "fit_scanner.h"
#include "fuzz_check.h"
#include "gap_buffer.h"
#include "memory_guard.h"
#include "reference_wrap.h"
#include "text_model.h"
#include "wrap_index.h"

namespace {

using lettermill::testing::ReferenceStarts;
using lettermill::text::AdvanceTable;
using lettermill::text::GapBuffer;
using lettermill::text::kAdvanceUnit;
using lettermill::text::TextModel;
using lettermill::text::WrapIndex;
using EditKind = TextModel::EditKind;

// ---- Failing allocations

bool Growth(std::size_t bytes) { return !lettermill::testing::ShouldFailAllocation(bytes); }

// LETTERMILL_FUZZ_TRACE=1 prints each step and, where the layout parts
// from the rules, both lists of starts: what a reproducer needs.
bool Tracing() {
  static const bool on = std::getenv("LETTERMILL_FUZZ_TRACE") != nullptr;
  return on;
}

std::string Shown(std::string_view bytes) {
  std::string s;
  for (const char c : bytes) s += c == '\r' ? 'R' : c == '\n' ? 'N' : c == '\xA0' ? '_' : c;
  return s;
}

// Once the code under test is done with a step, the checks and the
// references allocate freely.
void Disarm() noexcept { lettermill::testing::DisarmAllocationFailure(); }

std::vector<std::size_t> Starts(const WrapIndex &index) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < index.LineCount(); ++i) starts.push_back(index.LineStart(i));
  return starts;
}

// ---- The model's contract, as whole states

struct State {
  std::string text;
  std::size_t caret = 0, anchor = 0;
  bool operator==(const State &) const = default;
};

struct UndoStep {
  State before, after;
  EditKind kind = EditKind::kOther;
  std::size_t pos = 0, inserted = 0, removed = 0;  // of the merged run
};

struct Reference {
  State now;
  std::vector<UndoStep> undo, redo;
  bool open = false;  // the newest step may take more of the same kind

  // The edit the model makes of Replace(pos, n, bytes, kind), from the
  // header: typed bytes at the caret, and Backspaces or Deletes that meet
  // the run before them, merge with it until the caret moves.
  void Replace(std::size_t pos, std::size_t n, std::string_view bytes, EditKind kind) {
    pos = std::min(pos, now.text.size());
    n = std::min(n, now.text.size() - pos);
    if (n == 0 && bytes.empty()) return;
    State after = now;
    after.text.replace(pos, n, bytes);
    after.caret = after.anchor = pos + bytes.size();
    if (open && kind != EditKind::kOther && redo.empty() && !undo.empty() &&
        undo.back().kind == kind) {
      UndoStep &last = undo.back();
      const bool typed = kind == EditKind::kTyping && n == 0 && pos == last.pos + last.inserted;
      const bool backward = kind == EditKind::kDeleteBackward && bytes.empty() &&
                            last.inserted == 0 && pos + n == last.pos &&
                            last.removed < TextModel::kLongestMergedDeletion;
      const bool forward = kind == EditKind::kDeleteForward && bytes.empty() &&
                           last.inserted == 0 && pos == last.pos;
      if (typed || backward || forward) {
        if (typed) last.inserted += bytes.size();
        if (backward || forward) last.removed += n;
        if (backward) last.pos = pos;
        last.after = after;
        now = std::move(after);
        return;
      }
    }
    undo.push_back(UndoStep{now, after, kind, pos, bytes.size(), n});
    redo.clear();
    now = std::move(after);
    open = kind != EditKind::kOther;
  }
  void Select(std::size_t anchor, std::size_t caret) {
    now.anchor = std::min(anchor, now.text.size());
    now.caret = std::min(caret, now.text.size());
    open = false;
  }
  void ClearHistory() {
    undo.clear();
    redo.clear();
    open = false;
  }
};

void CheckModel(const TextModel &model, const Reference &ref) {
  FUZZ_CHECK(model.Text() == ref.now.text);
  FUZZ_CHECK(model.caret() == ref.now.caret);
  FUZZ_CHECK(model.anchor() == ref.now.anchor);
  FUZZ_CHECK(model.CanUndo() == !ref.undo.empty());
  FUZZ_CHECK(model.CanRedo() == !ref.redo.empty());
}

// Where two texts differ: the change that makes `after` of `before`.
struct Change {
  std::size_t pos = 0, removed = 0;
  std::string inserted;
};
Change Diff(const std::string &before, const std::string &after) {
  std::size_t head = 0;
  while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
  std::size_t tail = 0;
  while (tail < before.size() - head && tail < after.size() - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
    ++tail;
  }
  return {head, before.size() - head - tail, after.substr(head, after.size() - head - tail)};
}

// ---- A field: the model with its line index, kept as a field keeps them

// What the field keeps of a text that a whole-text edit set aside: here the
// text itself, so that its return can be checked against it.
struct KeptText final : lettermill::text::KeptLayout {
  std::string text;
};

class Field {
 public:
  explicit Field(FuzzedDataProvider &in) : in_(in) { NewLayout(); }

  void Step() {
    const int what = in_.ConsumeIntegralInRange(0, 17);
    // A failure to inject into this step: after how many allocations, and
    // whether every one after it fails too.
    const bool inject = in_.ConsumeIntegralInRange(0, 3) == 0;
    const long countdown = in_.ConsumeIntegralInRange<long>(0, 24);
    const bool persist = in_.ConsumeBool();
    const std::string bytes = Bytes(what == 3 ? in_.ConsumeIntegralInRange(0, 300) : 0);
    const std::size_t a = Pos(), b = Pos();
    budget_ = Budget();
    if (Tracing()) {
      std::fprintf(stderr, "step %d [%s] a=%zu b=%zu budget=%zu fail=%d/%ld/%d size=%zu\n", what,
                   Shown(bytes).c_str(), a, b, budget_, inject, countdown, persist,
                   ref_.now.text.size());
    }

    const State model_before = ref_.now;
    const std::vector<std::size_t> starts_before = Starts(index_);
    const bool pending_before = index_.Pending();
    const bool could_undo = !ref_.undo.empty(), could_redo = !ref_.redo.empty();
    // What a redo leaves when no step is left behind it to redo.
    const std::optional<State> redone =
        could_redo ? std::optional<State>(ref_.redo.back().after) : std::nullopt;
    bool threw = false;
    if (inject) {
      lettermill::testing::ArmAllocationFailure({.pass = countdown, .from_then_on = persist});
    }
    try {
      Do(what, bytes, a, b);
    } catch (const std::bad_alloc &) {
      threw = true;
    }
    const bool failed = inject && lettermill::testing::DisarmAllocationFailure();
    if (Tracing()) {
      std::fprintf(stderr, "  %s, text [%s], steps %zu+%zu, reference [%s] %zu+%zu\n",
                   threw ? "threw" : "done", Shown(model_.Text()).c_str(), model_.UndoSteps(),
                   model_.RedoSteps(), Shown(ref_.now.text).c_str(), ref_.undo.size(),
                   ref_.redo.size());
    }
    // Backspace, Delete and Redo may delete: they go ahead when memory
    // runs out.
    if (!threw && failed && (what == 2 || what == 9)) LetGoOfHistory(model_before, redone);
    if (threw) {
      // Whole or not at all: the model and its history, and the index.
      FUZZ_CHECK(ref_.now == model_before);
      CheckModel(model_, ref_);
      FUZZ_CHECK(model_.CanUndo() == could_undo && model_.CanRedo() == could_redo);
      FUZZ_CHECK(Starts(index_) == starts_before);
      FUZZ_CHECK(index_.Pending() == pending_before);
      // Whether a run of typing may go on after a failure is not promised;
      // ending it keeps the reference from guessing.
      model_.Select(model_.anchor(), model_.caret());
      ref_.Select(ref_.now.anchor, ref_.now.caret);
    }
    CheckModel(model_, ref_);
    CheckLayout();
  }

  // After a deletion, or a redo that deletes, that went ahead when memory
  // ran out: the redo steps went, then the oldest steps, perhaps all of them. The
  // steps left are the newest ones, but the newest may have started afresh
  // at `before` where the reference grew a run of deletes; undoing it on
  // the model and redoing it tells which. A redo whose later steps went
  // leaves the caret behind what it put in (`redone`), as the last redo does.
  void LetGoOfHistory(const State &before, const std::optional<State> &redone) {
    const std::size_t kept = model_.UndoSteps();
    FUZZ_CHECK(kept <= ref_.undo.size());
    if (model_.CanRedo()) {
      // Nothing had to go.
      FUZZ_CHECK(kept == ref_.undo.size() && model_.RedoSteps() == ref_.redo.size());
      return;
    }
    if (redone && !ref_.redo.empty()) {
      ref_.now.caret = redone->caret;
      ref_.now.anchor = redone->anchor;
    }
    ref_.redo.clear();
    ref_.undo.erase(ref_.undo.begin(), ref_.undo.end() - static_cast<std::ptrdiff_t>(kept));
    ref_.open = false;
    if (kept == 0) return;
    FUZZ_CHECK(model_.Undo());
    const State undone{model_.Text(), model_.caret(), model_.anchor()};
    FUZZ_CHECK(model_.Redo());
    UndoStep &newest = ref_.undo.back();
    if (undone != newest.before) {
      FUZZ_CHECK(undone == before);
      newest.before = before;
    }
  }

  // Every step taken back, and brought back, as the snapshots say.
  void UndoAndRedoEverything() {
    while (ref_.undo.size() > 0) {
      FUZZ_CHECK(StepHistory(true));
      CheckModel(model_, ref_);
    }
    FUZZ_CHECK(!model_.Undo());
    while (ref_.redo.size() > 0) {
      FUZZ_CHECK(StepHistory(false));
      CheckModel(model_, ref_);
    }
    FUZZ_CHECK(!model_.Redo());
    CatchUp();
    CheckLayout();
  }

 private:
  std::size_t Pos() { return in_.ConsumeIntegralInRange<std::size_t>(0, ref_.now.text.size() + 2); }
  std::size_t Budget() {
    static constexpr std::size_t kBudgets[] = {1, 2, 3, 8, WrapIndex::kWhole};
    return kBudgets[in_.ConsumeIntegralInRange<std::size_t>(0, 4)];
  }
  std::string Bytes(std::size_t at_least) {
    // 'B' and '@' share the digits' rows of bytes, which the widest scan
    // sums apart.
    static constexpr char kAlphabet[] = "7777aa  W\r\n\rz\xA0 7B@";
    std::string s;
    std::size_t n = in_.ConsumeIntegralInRange<std::size_t>(1, 4) + at_least;
    const bool run = in_.ConsumeIntegralInRange(0, 3) == 0;  // one long word of digits
    while (n-- > 0) {
      s += run ? '7' : kAlphabet[in_.ConsumeIntegralInRange<std::size_t>(0, sizeof kAlphabet - 2)];
    }
    return s;
  }

  void NewLayout() {
    AdvanceTable advances;
    advances.fill(in_.ConsumeIntegralInRange(0, 9) * kAdvanceUnit);
    for (const unsigned char c : {'7', 'a', ' ', 'W', '\r', '\n', 'z', '\xA0', 'B', '@'}) {
      if (in_.ConsumeBool()) advances[c] = in_.ConsumeIntegralInRange(0, 12 * kAdvanceUnit);
    }
    const std::int64_t width = in_.ConsumeIntegralInRange<std::int64_t>(-1, 40 * kAdvanceUnit);
    index_.Rebuild(model_.bytes(), advances, width);
    Disarm();
    WrapIndex fresh;
    fresh.Rebuild(model_.bytes(), advances, width);
    FUZZ_CHECK(Starts(index_) == Starts(fresh));
  }

  // After a call that swapped the whole text with its step's: the slot
  // must hold what was kept with the text that came back, and keeps what
  // leaves (`leaving`, the text before the call), as a field exchanges its
  // layout.
  void ExchangeKept(const std::string &leaving) {
    const std::shared_ptr<lettermill::text::LayoutSlot> &slot = model_.SwappedLayout();
    if (!slot) return;
    if (const auto *kept = static_cast<const KeptText *>(slot->layout.get())) {
      FUZZ_CHECK(kept->text == model_.Text());
    }
    auto leaves = std::make_unique<KeptText>();
    leaves->text = leaving;
    slot->layout = std::move(leaves);
  }

  // The field's edit: room for the lines first, counted before the text
  // changes, so that nothing can fail once it has.
  void FieldReplace(std::size_t pos, std::size_t n, std::string_view bytes, EditKind kind) {
    pos = std::min(pos, model_.size());
    n = std::min(n, model_.size() - pos);
    const std::size_t needed = index_.ReserveReplace(model_.bytes(), pos, n, bytes, budget_);
    if (pos == 0 && n == model_.size() && in_.ConsumeBool()) {
      // The same edit, its bytes in storage the text takes over.
      lettermill::text::GapBuffer storage;
      storage.Insert(0, bytes);
      model_.ReplaceAll(std::move(storage), kind);
    } else {
      model_.Replace(pos, n, bytes, kind);
    }
    index_.ApplyEdit(model_.bytes(), pos, n, bytes.size(), budget_);
    Disarm();
    ExchangeKept(ref_.now.text);
    FUZZ_CHECK(index_.LineCount() <= needed);
    ref_.Replace(pos, n, bytes, kind);
  }

  bool StepHistory(bool back) {
    if (back ? ref_.undo.empty() : ref_.redo.empty()) {
      FUZZ_CHECK(!(back ? model_.Undo() : model_.Redo()));
      return false;
    }
    const UndoStep &s = back ? ref_.undo.back() : ref_.redo.back();
    const Change c = Diff(ref_.now.text, back ? s.before.text : s.after.text);
    // The room counted, and then reserved (which writes nothing ahead), or
    // reserved as counted (which writes what it found).
    const bool counted = in_.ConsumeBool();
    const std::size_t needed =
        counted ? index_.ReplaceNeeded(model_.bytes(), c.pos, c.removed, c.inserted, budget_)
                : index_.ReserveReplace(model_.bytes(), c.pos, c.removed, c.inserted, budget_);
    if (counted) index_.Reserve(needed);
    FUZZ_CHECK(back ? model_.Undo() : model_.Redo());
    index_.ApplyEdit(model_.bytes(), c.pos, c.removed, c.inserted.size(), budget_);
    Disarm();
    ExchangeKept(ref_.now.text);
    FUZZ_CHECK(index_.LineCount() <= needed);
    if (back) {
      ref_.now = s.before;
      ref_.redo.push_back(std::move(ref_.undo.back()));
      ref_.undo.pop_back();
    } else {
      ref_.now = s.after;
      ref_.undo.push_back(std::move(ref_.redo.back()));
      ref_.redo.pop_back();
      // A redo leaves the caret and the selection as the next step found
      // them; the newest step, behind what it put in.
      if (!ref_.redo.empty()) {
        ref_.now.caret = ref_.redo.back().before.caret;
        ref_.now.anchor = ref_.redo.back().before.anchor;
      }
    }
    ref_.open = false;
    return true;
  }

  void Do(int what, const std::string &bytes, std::size_t a, std::size_t b) {
    const std::size_t start = model_.SelectionStart(), length = model_.SelectionEnd() - start;
    switch (what) {
      case 0:
      case 1:
        return FieldReplace(start, length, bytes, EditKind::kTyping);
      case 2: {
        // Backspace and Delete, through the model's own calls.
        const bool back = in_.ConsumeBool();
        std::size_t pos = start, n = length;
        if (n == 0) {
          if (back ? start == 0 : start == model_.size()) return;
          pos = back ? start - 1 : start;
          n = 1;
        }
        const std::size_t needed = index_.ReserveReplace(model_.bytes(), pos, n, {}, budget_);
        back ? model_.DeleteBackward() : model_.DeleteForward();
        index_.ApplyEdit(model_.bytes(), pos, n, 0, budget_);
        Disarm();
        ExchangeKept(ref_.now.text);
        FUZZ_CHECK(index_.LineCount() <= needed);
        ref_.Replace(pos, n, {},
                     length ? EditKind::kOther
                     : back ? EditKind::kDeleteBackward
                            : EditKind::kDeleteForward);
        return;
      }
      case 3:
        return FieldReplace(start, length, bytes, EditKind::kOther);
      case 4:
        return FieldReplace(a, b % 9, bytes, EditKind::kOther);
      case 5:
        model_.Select(a, b);
        return ref_.Select(a, b);
      case 6:
        model_.MoveCaret(a, in_.ConsumeBool());
        return ref_.Select(model_.anchor(), model_.caret());
      case 7:
      case 8:
        StepHistory(true);
        return;
      case 9:
        StepHistory(false);
        return;
      case 10: {
        // A run's piece: at the very end, the history cleared.
        const std::size_t needed = index_.AppendNeeded(model_.bytes(), bytes);
        index_.Reserve(needed);
        model_.Reserve(model_.size() + bytes.size());
        const std::size_t old_size = model_.size();
        model_.AppendAtEnd(bytes);
        index_.ApplyAppend(model_.bytes(), old_size);
        Disarm();
        FUZZ_CHECK(index_.LineCount() == needed);
        ref_.now.text += bytes;
        return ref_.ClearHistory();
      }
      case 11: {
        // A new text, laid out aside and moved in.
        TextModel model;
        model.SetText(bytes);
        WrapIndex index;
        index.Rebuild(model.bytes(), index_.advances(), index_.width());
        model_ = std::move(model);
        index_ = std::move(index);
        Disarm();
        ref_.now = State{bytes, bytes.size(), bytes.size()};
        return ref_.ClearHistory();
      }
      case 12: {
        // A new width or font; a failed Rebuild leaves the index as it was,
        // which Step checks.
        return NewLayout();
      }
      case 13:
      case 14: {
        // The idle re-wrap.
        const std::size_t needed = index_.ContinueNeeded(model_.bytes(), budget_);
        index_.Reserve(needed);
        const bool was_pending = index_.Pending();
        index_.ApplyContinue(model_.bytes(), budget_);
        FUZZ_CHECK(index_.LineCount() <= needed);
        if (was_pending && budget_ < WrapIndex::kCountedBudget) {
          FUZZ_CHECK(index_.LastWrittenLines() <= budget_ + 4);
        }
        return;
      }
      case 15: {
        // An edit the field takes back at once, as when it cannot show it.
        // Taking it back brings back the redo steps it dropped, too, and
        // the run of typing or deleting it may have joined goes on.
        if (bytes.empty()) return;
        const bool armed = lettermill::testing::AllocationFailureArmed();
        Disarm();
        const UndoStep saved = ref_.undo.empty() ? UndoStep{} : ref_.undo.back();
        const std::size_t steps = ref_.undo.size();
        const std::vector<UndoStep> redo = ref_.redo;
        const State before = ref_.now;
        const bool open = ref_.open;
        if (armed) lettermill::testing::ResumeAllocationFailure();
        FieldReplace(start, length, bytes,
                     in_.ConsumeBool() ? EditKind::kTyping : EditKind::kOther);
        model_.RevertLastEdit();
        const Change c = Diff(ref_.now.text, before.text);
        index_.Edit(model_.bytes(), c.pos, c.removed, c.inserted.size());
        if (ref_.undo.size() > steps) {
          ref_.undo.pop_back();
        } else {
          ref_.undo.back() = saved;
        }
        ref_.redo = redo;
        ref_.now = before;
        ref_.open = open;
        return;
      }
      case 16:
        return GapBufferStep(bytes, a, b);
      default:
        Disarm();
        CatchUp();
        return;
    }
  }

  void CatchUp() {
    for (int steps = 0; index_.Pending(); ++steps) {
      FUZZ_CHECK(steps < 1000000);
      index_.Reserve(index_.ContinueNeeded(model_.bytes(), 16));
      index_.ApplyContinue(model_.bytes(), 16);
      FUZZ_CHECK(index_.LastWrittenLines() <= 16 + 4);
    }
  }

  void CheckLayout() {
    const std::string &text = ref_.now.text;
    const std::vector<std::size_t> starts = Starts(index_);
    FUZZ_CHECK(!starts.empty() && starts[0] == 0);
    for (std::size_t i = 1; i < starts.size(); ++i) {
      FUZZ_CHECK(starts[i - 1] < starts[i] || (starts[i] == text.size() && i + 1 == starts.size()));
      FUZZ_CHECK(starts[i] <= text.size());
    }
    if (!index_.Pending()) {
      const std::vector<std::size_t> want =
          ReferenceStarts(text, index_.advances(), index_.width());
      if (Tracing() && starts != want) {
        std::fprintf(stderr, "text [%s] width %lld\n", Shown(text).c_str(),
                     static_cast<long long>(index_.width()));
        for (const std::size_t x : starts) std::fprintf(stderr, " %zu", x);
        std::fprintf(stderr, "\nwant");
        for (const std::size_t x : want) std::fprintf(stderr, " %zu", x);
        std::fprintf(stderr, "\n");
      }
      FUZZ_CHECK(starts == want);
    }
    // The caret's x and the place under a point, against sums.
    const std::size_t pos = in_.ConsumeIntegralInRange<std::size_t>(0, text.size());
    const std::size_t line = index_.LineOf(pos), from = index_.LineStart(line);
    std::int64_t x = 0;
    for (std::size_t p = from; p < pos; ++p)
      x += index_.advances()[static_cast<unsigned char>(text[p])];
    FUZZ_CHECK(index_.XOf(model_.bytes(), pos) == x);
    const std::int64_t at =
        in_.ConsumeIntegralInRange<std::int64_t>(-kAdvanceUnit, 400 * kAdvanceUnit);
    const std::size_t last = index_.LastCaretPos(model_.bytes(), line);
    std::size_t want = last;
    std::int64_t pen = 0;
    for (std::size_t p = from; p < last; ++p) {
      const std::int64_t adv = index_.advances()[static_cast<unsigned char>(text[p])];
      if (at < pen + adv / 2) {
        want = p;
        break;
      }
      pen += adv;
    }
    FUZZ_CHECK(index_.PositionAt(model_.bytes(), line, at) == want);
  }

  // The gap buffer on its own, against a string.
  void GapBufferStep(const std::string &bytes, std::size_t a, std::size_t b) {
    try {
      if (a % 3 == 0) buffer_.Replace(b, a % 5, bytes);
      if (a % 3 == 1) buffer_.Erase(b, a % 7);
      if (a % 3 == 2) buffer_.Reserve(buffer_.size() + b * 16);
    } catch (const std::bad_alloc &) {
      Disarm();
      FUZZ_CHECK(buffer_.ToString() == plain_);
      throw;
    }
    Disarm();
    if (a % 3 == 0) plain_.replace(std::min(b, plain_.size()), a % 5, bytes);
    if (a % 3 == 1) plain_.erase(std::min(b, plain_.size()), a % 7);
    FUZZ_CHECK(buffer_.ToString() == plain_);
    const auto [first, second] = buffer_.Spans(a, b);
    FUZZ_CHECK(std::string(first) + std::string(second) ==
               plain_.substr(std::min(a, plain_.size()), b));
  }

  FuzzedDataProvider &in_;
  TextModel model_;
  WrapIndex index_;
  Reference ref_;
  std::size_t budget_ = WrapIndex::kWhole;
  GapBuffer buffer_;
  std::string plain_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const bool installed = (lettermill::text::SetGrowthCheck(Growth), true);
  (void)installed;
  FuzzedDataProvider in(data, size);
  // Each input picks the form of the wrap's scan, so that one run covers
  // every form this processor has.
  const auto forms = lettermill::text::FitScansHere();
  lettermill::text::SetFitScan(forms[in.ConsumeIntegralInRange<std::size_t>(0, forms.size() - 1)]);
  Field field(in);
  while (in.remaining_bytes() > 0) field.Step();
  field.UndoAndRedoEverything();
  return 0;
}
