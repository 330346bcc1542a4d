#include "text_model.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

namespace lettermill::text {
namespace {

// A text serial no model has had: every model's count, so that one swapped
// in for another never repeats the other's.
std::size_t NewSerial() noexcept {
  static std::atomic<std::size_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

Change Combined(const Change &first, const Change &then) {
  if (first.empty()) return then;
  if (then.empty()) return first;
  // In the text between the two: where the stretch starts and ends. Its end
  // lies behind both changes, so it maps back and forth by their lengths.
  const std::size_t start = std::min(first.pos, then.pos);
  const std::size_t end = std::max(first.pos + first.inserted, then.pos + then.removed);
  const std::size_t end_before = end - first.inserted + first.removed;
  const std::size_t end_after = end - then.removed + then.inserted;
  return {start, end_before - start, end_after - start};
}

// ---- The ring of steps

TextModel::Steps::Steps(Steps &&other) noexcept
    : map_(std::move(other.map_)),
      map_size_(std::exchange(other.map_size_, 0)),
      first_(std::exchange(other.first_, 0)),
      blocks_(std::exchange(other.blocks_, 0)),
      head_(std::exchange(other.head_, 0)),
      size_(std::exchange(other.size_, 0)) {}

TextModel::Steps &TextModel::Steps::operator=(Steps &&other) noexcept {
  if (this != &other) {
    map_ = std::move(other.map_);
    map_size_ = std::exchange(other.map_size_, 0);
    first_ = std::exchange(other.first_, 0);
    blocks_ = std::exchange(other.blocks_, 0);
    head_ = std::exchange(other.head_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void TextModel::Steps::Reserve(std::size_t n) {
  const std::size_t need = (head_ + n + kBlock - 1) / kBlock;
  // Each piece below is whole by itself: a larger map with the same
  // blocks, or one more block of room.
  while (blocks_ < need) {
    if (blocks_ == map_size_) {
      const std::size_t size = map_size_ > 0 ? 2 * map_size_ : 4;
      auto map = std::make_unique<std::unique_ptr<Step[]>[]>(size);
      for (std::size_t i = 0; i < blocks_; ++i) {
        map[i] = std::move(map_[(first_ + i) & (map_size_ - 1)]);
      }
      map_ = std::move(map);
      map_size_ = size;
      first_ = 0;
    }
    map_[(first_ + blocks_) & (map_size_ - 1)] = std::make_unique<Step[]>(kBlock);
    ++blocks_;
  }
}

void TextModel::Steps::PushBack(Step &&step) noexcept {
  Slot(size_) = std::move(step);
  ++size_;
}

// Assigning an empty string may keep the old one's storage; swapping
// with a new one lets it go.
void TextModel::Steps::Free(Step &step) noexcept {
  std::string().swap(step.removed);
  std::string().swap(step.redo);
  step = Step{};
}

void TextModel::Steps::PopBack() noexcept {
  Free(back());
  --size_;
}

void TextModel::Steps::PopFront() noexcept {
  Free(front());
  --size_;
  if (++head_ < kBlock) return;
  // The front's block is empty: it goes behind the others, as room.
  head_ = 0;
  const std::size_t behind = (first_ + blocks_) & (map_size_ - 1);
  if (behind != first_) std::swap(map_[behind], map_[first_]);
  first_ = (first_ + 1) & (map_size_ - 1);
}

void TextModel::Steps::Release() noexcept {
  map_.reset();
  map_size_ = first_ = blocks_ = head_ = size_ = 0;
}

// ---- Caret and selection

std::string TextModel::SelectedText() const {
  return text_.Copy(SelectionStart(), SelectionEnd() - SelectionStart());
}

void TextModel::MoveCaret(std::size_t pos, bool keep_anchor) {
  Settle();
  caret_ = std::min(pos, size());
  if (!keep_anchor) anchor_ = caret_;
  open_ = false;
  last_.valid = false;
  last_change_ = {};
}

void TextModel::Select(std::size_t anchor, std::size_t caret) {
  Settle();
  anchor_ = std::min(anchor, size());
  caret_ = std::min(caret, size());
  open_ = false;
  last_.valid = false;
  last_change_ = {};
}

// ---- Edits

void TextModel::Insert(std::string_view bytes, EditKind kind) {
  Replace(SelectionStart(), SelectionEnd() - SelectionStart(), bytes, kind);
}

void TextModel::DeleteBackward() {
  if (HasSelection()) {
    DeleteSelection();
  } else if (caret_ > 0) {
    ReplaceFreeing(caret_ - 1, 1, {}, EditKind::kDeleteBackward);
  } else {
    last_change_ = {};
  }
}

void TextModel::DeleteForward() {
  if (HasSelection()) {
    DeleteSelection();
  } else if (caret_ < size()) {
    ReplaceFreeing(caret_, 1, {}, EditKind::kDeleteForward);
  } else {
    last_change_ = {};
  }
}

void TextModel::Replace(std::size_t pos, std::size_t n, std::string_view bytes, EditKind kind) {
  pos = std::min(pos, size());
  n = std::min(n, size() - pos);
  if (n == 0 && bytes.empty()) {
    last_change_ = {};
    return;
  }
  Edit(pos, n, bytes, kind);
}

void TextModel::ReplaceFreeing(std::size_t pos, std::size_t n, std::string_view bytes,
                               EditKind kind) {
  pos = std::min(pos, size());
  n = std::min(n, size() - pos);
  if (n == 0 && bytes.empty()) {
    last_change_ = {};
    return;
  }
  // An edit that makes the text no longer needs no memory for the text, so
  // it can always go ahead; only keeping its step may not.
  if (transaction_ != nullptr || n == 0 || bytes.size() > n) return Edit(pos, n, bytes, kind);
  try {
    Edit(pos, n, bytes, kind);
  } catch (const std::bad_alloc &) {
    EditFreeing(pos, n, bytes, kind);
  }
}

void TextModel::ReplaceAll(GapBuffer &&text, EditKind kind) {
  const auto [front, back] = text.Spans();
  if (!back.empty()) {
    // Bytes on both sides of a gap: there is no one stretch to take over.
    const std::string bytes = text.ToString();
    return Replace(0, size(), bytes, kind);
  }
  if (size() == 0 && front.empty()) {
    last_change_ = {};
    return;
  }
  Edit(0, size(), front, kind, &text);
}

void TextModel::Edit(std::size_t pos, std::size_t n, std::string_view bytes, EditKind kind,
                     GapBuffer *storage) {
  FreeDropped();
  const Change change{pos, n, bytes.size()};
  const LastEdit before{true, 0, caret_, anchor_, open_, change};
  ReserveJournal(2);

  // A run of typing or deleting grows the newest step.
  const bool joins =
      done_ > 0 &&
      (steps_.back().kind == kind ||
       (kind == EditKind::kTyping && steps_.back().kind == EditKind::kDeleteSelection));
  if (open_ && kind != EditKind::kOther && done_ == steps_.size() && joins) {
    Step &last = steps_.back();
    const bool typed = kind == EditKind::kTyping && n == 0 && pos == last.pos + last.inserted;
    // A whole-text step keeps no bytes to grow; nothing is left to delete
    // behind it anyway.
    const bool backward = kind == EditKind::kDeleteBackward && bytes.empty() && !last.swapped &&
                          last.inserted == 0 && pos + n == last.pos &&
                          last.removed.size() < kLongestMergedDeletion;
    const bool forward = kind == EditKind::kDeleteForward && bytes.empty() && !last.swapped &&
                         last.inserted == 0 && pos == last.pos;
    if (typed || backward || forward) {
      // Growing the step's bytes gives the strong guarantee, and removing
      // bytes from the text never fails.
      if (backward) last.removed.insert(0, text_.Copy(pos, n));
      if (forward) last.removed.append(text_.Copy(pos, n));
      text_.Replace(pos, n, bytes);
      // Nothing below can fail.
      Settle();
      if (typed) last.inserted += bytes.size();
      if (backward || forward) {
        history_bytes_ += n;
        last.removed_size = last.removed.size();
        if (backward) last.pos = pos;
      }
      last_ = before;
      last_.mark = journal_.size();
      journal_.push_back(Entry(Undoing::kMerge, change));
      caret_ = anchor_ = pos + bytes.size();
      Changed(change);
      if (transaction_ == nullptr) Trim();
      return;
    }
  }

  // An edit of the whole text keeps the text's storage in its step as it
  // is, rather than a copy of every byte, and starts a new one.
  const bool whole = pos == 0 && n == size() && n > 0;
  Step step{pos,          n,    whole ? std::string() : text_.Copy(pos, n),
            bytes.size(), {},   caret_,
            anchor_,      kind, nullptr};
  GapBuffer fresh;
  if (whole) {
    step.swapped = std::make_unique<Swapped>();
    step.swapped->layout = std::make_shared<LayoutSlot>();
    if (storage == nullptr) fresh.Insert(0, bytes);
  }
  const std::size_t redo = steps_.size() - done_;
  if (redo > 0) ReserveBuried(redo);
  steps_.Reserve(done_ + 1);
  if (whole) {
    step.swapped->text = std::move(text_);
    text_ = std::move(storage != nullptr ? *storage : fresh);
  } else if (storage != nullptr) {
    // An empty text: its step keeps nothing of it.
    text_ = std::move(*storage);
  } else {
    text_.Replace(pos, n, bytes);
  }
  // Nothing below can fail: the redo steps move aside, into room reserved
  // for them, and the new step takes the room reserved for it.
  Settle();
  last_ = before;
  last_.mark = journal_.size();
  if (redo > 0) {
    for (std::size_t i = done_; i < steps_.size(); ++i) {
      history_bytes_ -= Cost(steps_[i]);
      buried_.push_back(std::move(steps_[i]));
    }
    while (steps_.size() > done_) steps_.PopBack();
    journal_.push_back(Entry(Undoing::kBury, {}, redo));
  }
  history_bytes_ += Cost(step);
  steps_.PushBack(std::move(step));
  ++done_;
  journal_.push_back(Entry(Undoing::kStep, change));
  caret_ = anchor_ = pos + bytes.size();
  open_ = kind != EditKind::kOther;
  Changed(change);
  if (whole) swapped_layout_ = steps_.back().swapped->layout;
  if (transaction_ == nullptr) Trim();
}

void TextModel::EditFreeing(std::size_t pos, std::size_t n, std::string_view bytes,
                            EditKind kind) noexcept {
  Settle();
  // The redo steps would go with this edit anyway; then the oldest steps
  // go, half of what the history holds at a time, so that the tries stay
  // few.
  while (steps_.size() > done_) {
    history_bytes_ -= Cost(steps_.back());
    steps_.PopBack();
  }
  for (;;) {
    try {
      Edit(pos, n, bytes, kind);
      return;
    } catch (const std::bad_alloc &) {
    }
    if (done_ == 0) break;
    DropOldest();
  }
  // The last resort: the edit without a step, and none of the history's
  // bookkeeping left holding memory.
  ForgetHistory();
  std::vector<Entry>().swap(journal_);
  std::vector<Step>().swap(buried_);
  text_.Replace(pos, n, bytes);  // the text does not grow: cannot fail
  caret_ = anchor_ = pos + bytes.size();
  last_.valid = false;
  Changed({pos, n, bytes.size()});
}

void TextModel::DropOldest() noexcept {
  const std::size_t target = history_bytes_ / 2;
  do {
    history_bytes_ -= Cost(steps_.front());
    steps_.PopFront();
    --done_;
  } while (done_ > 0 && history_bytes_ > target);
}

void TextModel::ReserveJournal(std::size_t more) {
  const std::size_t need = journal_.size() + more + (transaction_ != nullptr ? 1 : 0);
  if (need > journal_.capacity()) journal_.reserve(std::max(need, 2 * journal_.capacity()));
}

void TextModel::ReserveBuried(std::size_t more) {
  const std::size_t need = buried_.size() + more;
  if (need > buried_.capacity()) buried_.reserve(std::max(need, 2 * buried_.capacity()));
}

void TextModel::Settle() noexcept {
  if (transaction_ != nullptr) return;
  journal_.clear();
  ClearBuried();
  last_.valid = false;
}

void TextModel::ClearBuried() noexcept {
  for (Step &s : buried_) KeepDropped(s);
  buried_.clear();
  if (buried_.capacity() > 64) std::vector<Step>().swap(buried_);
}

void TextModel::KeepDropped(Step &step) noexcept {
  if (!step.swapped) return;
  dropped_bytes_ += step.swapped->text.capacity();
  step.swapped->next = std::move(dropped_);
  dropped_ = std::move(step.swapped);
}

void TextModel::FreeDroppedTexts() noexcept {
  // One at a time: a chain of many would otherwise be freed by recursion.
  while (dropped_) dropped_ = std::move(dropped_->next);
  dropped_bytes_ = 0;
}

void TextModel::Changed(const Change &change) noexcept {
  last_change_ = change;
  if (swapped_layout_) swapped_layout_.reset();
  text_serial_ = NewSerial();
  for (Transaction *t = transaction_; t != nullptr; t = t->outer_) {
    t->covered_ = Combined(t->covered_, change);
  }
}

// Every entry is taken back onto the state it left, so each text change
// below returns the text to a size it had before. The text's storage never
// shrinks while held, and a replaced text comes back whole: no change here
// needs memory, and none can throw.
void TextModel::RollBackTo(std::size_t mark) noexcept {
  while (journal_.size() > mark) {
    Entry &e = journal_.back();
    switch (e.what) {
      case Undoing::kStep: {
        Step &s = steps_.back();
        history_bytes_ -= Cost(s);
        if (s.swapped) {
          text_ = std::move(s.swapped->text);
        } else {
          text_.Replace(s.pos, s.inserted, s.removed);
        }
        steps_.PopBack();
        --done_;
        break;
      }
      case Undoing::kMerge: {
        Step &s = steps_.back();
        const Change &c = e.change;
        if (c.inserted > 0) {
          // Typing grew the step.
          text_.Erase(c.pos, c.inserted);
          s.inserted -= c.inserted;
        } else {
          // A Backspace put its byte in front of the step's, a Delete behind.
          const bool backward = s.kind == EditKind::kDeleteBackward;
          const std::size_t at = backward ? 0 : s.removed.size() - c.removed;
          text_.Replace(c.pos, 0, std::string_view(s.removed).substr(at, c.removed));
          s.removed.erase(at, c.removed);
          s.removed_size = s.removed.size();
          if (backward) s.pos += c.removed;
          history_bytes_ -= c.removed;
        }
        break;
      }
      case Undoing::kBury: {
        const std::size_t from = buried_.size() - e.count;
        for (std::size_t i = from; i < buried_.size(); ++i) {
          history_bytes_ += Cost(buried_[i]);
          steps_.PushBack(std::move(buried_[i]));
        }
        buried_.erase(buried_.begin() + static_cast<std::ptrdiff_t>(from), buried_.end());
        break;
      }
      case Undoing::kUndo:
      case Undoing::kRedo: {
        // The step crosses back, and the copy its move made goes.
        const bool undone = e.what == Undoing::kUndo;
        Step &s = steps_[e.count];
        CrossText(s, !undone);
        if (e.fresh) {
          std::string &copy = undone ? s.redo : s.removed;
          history_bytes_ -= copy.size();
          std::string().swap(copy);
        }
        done_ = undone ? e.count + 1 : e.count;
        break;
      }
      case Undoing::kClear:
        steps_ = std::move(e.steps);
        done_ = e.done;
        history_bytes_ = e.bytes;
        break;
      case Undoing::kText:
        text_ = std::move(e.text);
        break;
      case Undoing::kAppend:
        text_.Erase(e.change.pos, e.change.inserted);
        break;
    }
    journal_.pop_back();
  }
}

void TextModel::RevertLastEdit() noexcept {
  if (!last_.valid) return;
  RollBackTo(last_.mark);
  caret_ = last_.caret;
  anchor_ = last_.anchor;
  open_ = last_.open;
  last_.valid = false;
  const Change &c = last_.change;
  Changed({c.pos, c.inserted, c.removed});
}

// ---- Undo and redo

bool TextModel::Undo() {
  if (!CanUndo()) {
    last_change_ = {};
    return false;
  }
  Cross(done_ - 1, true);
  return true;
}

bool TextModel::Redo() {
  if (!CanRedo()) {
    last_change_ = {};
    return false;
  }
  // Redoing a deletion is deleting: it frees memory rather than need it,
  // as ReplaceFreeing does.
  const Step &s = steps_[done_];
  if (transaction_ != nullptr || s.redo.size() > s.removed_size) {
    RedoStep();
    return true;
  }
  try {
    RedoStep();
  } catch (const std::bad_alloc &) {
    RedoFreeing();
  }
  return true;
}

void TextModel::RedoFreeing() noexcept {
  Settle();
  // The later redo steps go first, then the oldest steps, never this one.
  while (steps_.size() > done_ + 1) {
    history_bytes_ -= Cost(steps_.back());
    steps_.PopBack();
  }
  for (;;) {
    try {
      RedoStep();
      return;
    } catch (const std::bad_alloc &) {
    }
    if (done_ == 0) break;
    DropOldest();
  }
  // The last resort: the step is done and the history goes with it.
  Step &s = steps_[done_];
  CrossText(s, false);  // the text does not grow: cannot fail
  const Change change{s.pos, s.removed_size, s.inserted};
  caret_ = anchor_ = s.pos + s.inserted;
  ForgetHistory();
  std::vector<Entry>().swap(journal_);
  std::vector<Step>().swap(buried_);
  last_.valid = false;
  Changed(change);
}

void TextModel::CrossText(Step &s, bool back) {
  if (s.swapped) {
    GapBuffer &aside = s.swapped->text;
    history_bytes_ -= aside.size();
    std::swap(text_, aside);
    history_bytes_ += aside.size();
  } else if (back) {
    text_.Replace(s.pos, s.inserted, s.removed);
  } else {
    text_.Replace(s.pos, s.removed_size, s.redo);
  }
}

void TextModel::Cross(std::size_t index, bool back) {
  Step &s = steps_[index];
  // A swap outside a Transaction is the one crossing that needs no memory.
  if (transaction_ != nullptr || !s.swapped) FreeDropped();
  if (transaction_ != nullptr) ReserveJournal(1);
  // What leaves the text is kept in the step, and what comes back is let
  // go of. Inside a Transaction a step keeps both its halves until the end,
  // so that the rollback needs no copy; one kept from before is used again.
  std::string &leaving = back ? s.redo : s.removed;
  std::string &coming = back ? s.removed : s.redo;
  const std::size_t leaves = back ? s.inserted : s.removed_size;
  const bool fresh = !s.swapped && leaving.size() != leaves;
  std::string copy = fresh ? text_.Copy(s.pos, leaves) : std::string();
  CrossText(s, back);
  // Nothing below can fail.
  Settle();
  if (fresh) {
    history_bytes_ += copy.size();
    leaving = std::move(copy);
  }
  if (transaction_ != nullptr) {
    journal_.push_back(Entry(back ? Undoing::kUndo : Undoing::kRedo, {}, index, fresh));
  } else {
    history_bytes_ -= coming.size();
    std::string().swap(coming);
  }
  const std::size_t behind = s.pos + (back ? s.removed_size : s.inserted);
  caret_ = anchor_ = behind;
  // Undo goes back to how the edit found caret and selection, redo to how
  // the next step found them (the newest one: behind what it put in).
  const Step *found = back ? &s : index + 1 < steps_.size() ? &steps_[index + 1] : nullptr;
  if (step_place_ == StepPlace::kAsBefore && found != nullptr) {
    caret_ = found->caret_before;
    anchor_ = found->anchor_before;
  }
  done_ = back ? index : index + 1;
  open_ = false;
  last_.valid = false;
  Changed(back ? Change{s.pos, s.inserted, s.removed_size}
               : Change{s.pos, s.removed_size, s.inserted});
  if (s.swapped) swapped_layout_ = s.swapped->layout;
  if (transaction_ == nullptr) Trim();
}

// ---- The whole text

void TextModel::SetText(std::string_view bytes) {
  FreeDropped();
  GapBuffer fresh;
  fresh.Insert(0, bytes);
  if (transaction_ != nullptr) ReserveJournal(2);
  // Nothing below can fail.
  Settle();
  const Change change{0, size(), fresh.size()};
  if (transaction_ != nullptr) {
    Entry e(Undoing::kText);
    e.text = std::move(text_);
    journal_.push_back(std::move(e));
  }
  text_ = std::move(fresh);
  caret_ = anchor_ = size();
  ForgetHistory();
  last_.valid = false;
  Changed(change);
}

template <typename Put>
void TextModel::Append(std::size_t n, Put put) {
  if (n == 0) {
    last_change_ = {};
    return;
  }
  FreeDropped();
  if (transaction_ != nullptr) {
    ReserveJournal(2);
    put();
    JournalAppend(n);
    return;
  }
  // A run's every block comes here: this path stays short, and clears
  // only what there is to clear.
  put();
  // Nothing below can fail.
  if (!journal_.empty() || !buried_.empty()) Settle();
  if (!steps_.empty()) ForgetHistory();
  open_ = false;
  last_.valid = false;
  last_change_.pos = size() - n;
  last_change_.removed = 0;
  last_change_.inserted = n;
  text_serial_ = NewSerial();
}

void TextModel::JournalAppend(std::size_t n) noexcept {
  const Change change{size() - n, 0, n};
  journal_.push_back(Entry(Undoing::kAppend, change));
  ForgetHistory();
  last_.valid = false;
  Changed(change);
}

void TextModel::AppendAtEnd(std::string_view bytes) {
  Append(bytes.size(), [&] { text_.Insert(size(), bytes); });
}

void TextModel::AppendWritten(std::size_t n) {
  Append(n, [&] { text_.AppendWritten(n); });
}

void TextModel::ClearHistory() noexcept {
  Settle();
  ForgetHistory();
  last_.valid = false;
  last_change_ = {};
}

void TextModel::ForgetHistory() noexcept {
  open_ = false;
  if (transaction_ != nullptr) {
    if (steps_.empty() && history_bytes_ == 0) return;
    // Every call that can fill the history keeps an entry to spare for
    // this; without it the history stays, rather than be lost to the
    // rollback.
    if (journal_.size() == journal_.capacity()) return;
    Entry e(Undoing::kClear);
    e.steps = std::move(steps_);
    e.done = done_;
    e.bytes = history_bytes_;
    journal_.push_back(std::move(e));
  } else {
    steps_.Release();
  }
  done_ = 0;
  history_bytes_ = 0;
}

std::size_t TextModel::HistoryLimit() const { return std::max(kHistoryFloor, 2 * size()); }

void TextModel::Trim() noexcept {
  const std::size_t limit = HistoryLimit();
  // The oldest steps go first, then the farthest redo steps; the newest
  // step that can be undone (or, with none, the next redo) stays.
  while (history_bytes_ > limit && steps_.size() > 1) {
    if (done_ > 1) {
      history_bytes_ -= Cost(steps_.front());
      KeepDropped(steps_.front());
      steps_.PopFront();
      --done_;
    } else if (steps_.size() > std::max<std::size_t>(done_, 1)) {
      history_bytes_ -= Cost(steps_.back());
      KeepDropped(steps_.back());
      steps_.PopBack();
    } else {
      break;
    }
  }
}

void TextModel::Finish() noexcept {
  // Steps undone or redone inside kept both halves; the one that does not
  // fit where the step now stands goes.
  for (const Entry &e : journal_) {
    if ((e.what == Undoing::kUndo || e.what == Undoing::kRedo) && e.count < steps_.size()) {
      Step &s = steps_[e.count];
      std::string &stale = e.count < done_ ? s.redo : s.removed;
      history_bytes_ -= stale.size();
      std::string().swap(stale);
    }
  }
  journal_.clear();
  ClearBuried();
  last_.valid = false;
  Trim();
}

// ---- Transactions

TextModel::Transaction::Transaction(TextModel &model) : model_(model), outer_(model.transaction_) {
  model.FreeDropped();
  // The entry to spare that ClearHistory may need; the one allocation.
  std::vector<Entry> &journal = model.journal_;
  if (journal.size() + 1 > journal.capacity()) {
    journal.reserve(std::max(journal.size() + 1, 2 * journal.capacity()));
  }
  // Nothing below can fail.
  if (outer_ == nullptr) model.Settle();
  mark_ = journal.size();
  caret_ = model.caret_;
  anchor_ = model.anchor_;
  open_ = model.open_;
  last_ = model.last_;
  model.last_.valid = false;
  model.transaction_ = this;
}

TextModel::Transaction::~Transaction() {
  TextModel &m = model_;
  if (!committed_) {
    m.RollBackTo(mark_);
    m.caret_ = caret_;
    m.anchor_ = anchor_;
    m.open_ = open_;
    m.last_ = last_;
  }
  m.transaction_ = outer_;
  if (!committed_) m.Changed({covered_.pos, covered_.inserted, covered_.removed});
  if (outer_ == nullptr && committed_) m.Finish();
}

}  // namespace lettermill::text
