#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gap_buffer.h"

namespace lettermill::text {

// What an edit, an undo or a redo did to the text: the bytes
// [pos, pos + removed) of the text before became [pos, pos + inserted) of
// the text after. Layouts follow the text by it, re-measuring only there.
//   "abcd", Replace(1, 2, "XYZ") -> "aXYZd": Change{1, 2, 3}
struct Change {
  std::size_t pos = 0, removed = 0, inserted = 0;
  bool empty() const { return removed == 0 && inserted == 0; }
  bool operator==(const Change &) const = default;
};

// The one change that `first`, then `then` (on the text `first` left),
// make together: the smallest stretch that covers both, which may hold
// bytes that neither changed. An empty change is no change.
//   Combined({2, 0, 3}, {0, 1, 0}) == Change{0, 2, 4}
Change Combined(const Change &first, const Change &then);

// A layout's own record of one text (a field's wrapped line starts), which
// the undo history keeps beside a text it has set aside whole, so that
// bringing the text back needs no new layout. The model never looks inside.
class KeptLayout {
 public:
  virtual ~KeptLayout() = default;
};

// Where a whole-text step keeps the layout of the text it holds, shared with
// a field that is about to exchange it: the step may go (the history's limit)
// while the field still holds the slot. Empty until a field puts one in.
struct LayoutSlot {
  std::unique_ptr<KeptLayout> layout;
};

// The text of an edit field, with its caret, its selection and its undo
// history: everything of the field but events and painting, shared by the
// one-line and the multi-line field. Positions count bytes, 0 to size().
//
// Every edit gives the strong guarantee: when it throws std::bad_alloc, the
// text, the caret, the selection and the history (redo steps included) are
// as they were, and so is LastChange(). The user's own deleting goes
// through ReplaceFreeing, which frees memory rather than need it.
//
// Undo takes back the user's edits. Consecutive typed bytes, and consecutive
// Backspaces or Deletes, make one step until the caret is moved. A step
// keeps only the bytes it removed; the bytes it put in are in the text and
// move into the step when it is undone. An edit that replaces the whole
// text (Ctrl+A, then Delete or a key) copies nothing: the text's storage
// moves into the step as it is and the edit starts a new one, and undo and
// redo swap the two back, whatever their size (SwappedLayout). The history
// keeps at most HistoryLimit() bytes, dropping its oldest steps first, but
// always its newest one, so that any single edit can be taken back. A new
// step costs the same however many steps there are, and dropping old steps
// costs what they held, but for the texts they set aside whole: those wait
// (DroppedBytes) for FreeDropped or the next call that needs memory, which
// frees them before it asks for any.
//
//   TextModel m;
//   m.Insert("abc", EditKind::kTyping);  // "abc", caret 3
//   m.Select(0, 1);                      // "a" selected
//   m.Insert("X", EditKind::kTyping);    // "Xbc", LastChange() {0, 1, 1}
//   m.Undo();                            // "abc", "a" selected again
class TextModel {
 public:
  enum class EditKind {
    kTyping,          // merges with the typing just before it
    kDeleteBackward,  // merges with the Backspaces just before it
    kDeleteForward,   // merges with the Deletes just before it
    kOther,           // a step of its own: paste, cut, drop, input method
    // Deleting a selection: the typing right after it joins its step, so
    // that one undo brings the selection back whole.
    kDeleteSelection,
  };

  // Where Undo and Redo leave the caret and the selection.
  enum class StepPlace {
    // Undo: as they were before the edit; Redo: as they were before the
    // next step's edit, or behind what it put in when it is the newest.
    kAsBefore,
    // Undo: behind the bytes it brings back; Redo: behind the bytes it
    // puts in. Nothing selected.
    kBehind,
  };

  class Transaction;

  // Moving a model moves its text, caret and history; not while a
  // Transaction is open on it.
  TextModel() = default;

  // kAsBefore unless set; a moved model keeps its own.
  //   m.SetStepPlace(StepPlace::kBehind);  // "ab|cd", Delete, Undo: "abc|d"
  void SetStepPlace(StepPlace place) { step_place_ = place; }
  StepPlace GetStepPlace() const { return step_place_; }

  const GapBuffer &bytes() const { return text_; }
  std::size_t size() const { return text_.size(); }
  std::string Text() const { return text_.ToString(); }

  std::size_t caret() const { return caret_; }
  std::size_t anchor() const { return anchor_; }
  bool HasSelection() const { return caret_ != anchor_; }
  std::size_t SelectionStart() const { return caret_ < anchor_ ? caret_ : anchor_; }
  std::size_t SelectionEnd() const { return caret_ < anchor_ ? anchor_ : caret_; }
  std::string SelectedText() const;

  // Puts the caret at `pos` (clamped); with `keep_anchor` the selection runs
  // from the anchor to it, otherwise nothing is selected. Ends a run of
  // typing for undo.
  void MoveCaret(std::size_t pos, bool keep_anchor = false);
  // Selects [anchor, caret) or (caret, anchor], the caret at `caret`.
  void Select(std::size_t anchor, std::size_t caret);
  void SelectAll() { Select(0, size()); }
  void Deselect() { MoveCaret(caret_); }

  // Replaces the selection (or puts at the caret) `bytes`, leaving the caret
  // behind them. An empty `bytes` with nothing selected changes nothing.
  void Insert(std::string_view bytes, EditKind kind = EditKind::kOther);
  // Replaces [pos, pos + n) with `bytes` and puts the caret behind them.
  void Replace(std::size_t pos, std::size_t n, std::string_view bytes,
               EditKind kind = EditKind::kOther);
  // Replace for the user's own deleting (Delete, Backspace, Cut, typing
  // over a selection): an edit that makes the text no longer never needs
  // memory in proportion to what it removes. When the removed bytes cannot
  // be kept for undo, the redo steps go, then the oldest steps, half of
  // the history at a time, and at the very last the edit goes ahead with no
  // step and an empty history (RevertLastEdit then has nothing to take
  // back). An edit that makes the text longer, and any edit inside a
  // Transaction, is Replace: it throws, with everything as it was, and the
  // caller may try again outside the Transaction.
  //   64 MiB held, no memory left: ReplaceFreeing(0, m.size(), {}) empties
  //   the text, letting go of history as it must, and does not throw.
  void ReplaceFreeing(std::size_t pos, std::size_t n, std::string_view bytes,
                      EditKind kind = EditKind::kOther);
  // Replace(0, size(), the bytes of `text`, kind), the same edit with the
  // same step, history, caret and LastChange(), but the new text takes
  // `text`'s storage as it is rather than a copy of its bytes: for a large
  // paste over the whole text or into an empty field, made where it stays.
  // Throws std::bad_alloc as Replace does, with the model and `text` as
  // they were. Afterwards `text` is empty, or holds its bytes still where
  // the edit copied them (it joined the typing before it).
  //   GapBuffer pasted;
  //   pasted.Insert(0, "abc");
  //   m.SelectAll();
  //   m.ReplaceAll(std::move(pasted));  // "abc", undo brings the old text back
  void ReplaceAll(GapBuffer &&text, EditKind kind = EditKind::kOther);
  // Backspace and Delete, through ReplaceFreeing: the selection if there is
  // one, else the byte before or after the caret.
  void DeleteBackward();
  void DeleteForward();
  void DeleteSelection() {
    ReplaceFreeing(SelectionStart(), SelectionEnd() - SelectionStart(), {}, EditKind::kOther);
  }

  // Takes back the last edit made by the edits above, or brings back the
  // last one taken back. Caret and selection go where GetStepPlace()
  // says. False when there is nothing to take or bring back.
  // Undoing a step needs no memory for the bytes it brings back; redoing
  // one that makes the text no longer frees memory as ReplaceFreeing does
  // (outside a Transaction): the later redo steps go, then the oldest
  // steps, and at the very last it is redone with the history cleared.
  bool Undo();
  bool Redo();
  bool CanUndo() const { return done_ > 0; }
  bool CanRedo() const { return done_ < steps_.size(); }
  // The change that Undo() (`back`) or Redo() would make now, read from
  // the step without taking it: what it removes and inserts, and where.
  // Empty when there is no such step.
  //   after Insert("ab") at 0: NextStep(true) == Change{0, 2, 0}
  Change NextStep(bool back) const {
    if (back ? !CanUndo() : !CanRedo()) return {};
    const Step &s = steps_[back ? done_ - 1 : done_];
    return back ? Change{s.pos, s.inserted, s.removed_size}
                : Change{s.pos, s.removed_size, s.inserted};
  }

  // After the newest edit, Undo or Redo swapped the whole text with its
  // step's (a whole-text edit, above): the slot of that step's layout, which
  // holds the layout of the text now held (nothing when no layout was put
  // in), and where the layout of the text now set aside goes. nullptr after
  // any other change of the text; caret calls leave it.
  //   m.SelectAll(); m.DeleteSelection();  // m.SwappedLayout() != nullptr
  //   m.Undo();                            // the same slot again
  const std::shared_ptr<LayoutSlot> &SwappedLayout() const { return swapped_layout_; }

  // Takes back the last edit (the newest call, if it was one of the edits
  // above) without keeping it for redo, and brings back the redo steps it
  // dropped; for when the field cannot show an edit it has just made. Does
  // nothing after any other call, after an edit that went ahead with no
  // step, or after a Transaction ended. Never allocates.
  void RevertLastEdit() noexcept;

  // Replaces the whole text, caret at the end; clears the history.
  void SetText(std::string_view bytes);
  // Adds `bytes` at the very end, whatever the caret or selection, and
  // clears the history: this is not the user's edit. Caret and selection
  // stay where they were. Growing a text piece by piece this way costs time
  // in proportion to what is added.
  void AppendAtEnd(std::string_view bytes);
  // AppendAtEnd for bytes written in place: AppendRoom gives room for `n`
  // more bytes at the end (valid until the next change but AppendWritten;
  // may throw, and then nothing has changed), AppendWritten adds the first
  // `n` bytes written there, as AppendAtEnd would add them; a second
  // AppendWritten adds the bytes written behind those. Outside a
  // Transaction AppendWritten never throws. For a conversion run,
  // text::RunAppender does this.
  //
  //   char *room = m.AppendRoom(4);
  //   std::memcpy(room, "0041", 4);
  //   m.AppendWritten(4);  // as m.AppendAtEnd("0041")
  char *AppendRoom(std::size_t n) {
    FreeDropped();
    return text_.AppendRoom(n);
  }
  void AppendWritten(std::size_t n);
  // Makes room for `total` bytes of text.
  void Reserve(std::size_t total) {
    FreeDropped();
    text_.Reserve(total);
  }
  // Gives the text's storage back when the text has shrunk far below it
  // (GapBuffer::GiveBackRoom). Does nothing inside a Transaction, whose
  // rollback needs that room; afterwards RevertLastEdit has nothing to
  // take back. Never fails.
  //   m.ReplaceFreeing(0, m.size(), {}, EditKind::kOther);
  //   m.GiveBackRoom();  // the deleted text's storage is free again
  void GiveBackRoom() noexcept {
    if (transaction_ != nullptr) return;
    last_.valid = false;
    text_.GiveBackRoom();
  }
  void ClearHistory() noexcept;

  // Bytes of storage held by the texts of whole-text steps that the history
  // has let go of (its limit, or a new edit over redo steps) but not yet
  // freed: giving back a large text costs the kernel time in proportion to
  // its pages, which the keystroke that dropped it should not wait for.
  // Every call that may allocate frees them first, so that the history's
  // limit holds at each allocation; FreeDropped frees them at once, for
  // a field once it is idle. Neither changes the text or the history.
  //   m.SelectAll(); m.DeleteSelection();  // an old 64 MiB step dropped
  //   m.DroppedBytes();                    // 64 MiB, held as before the edit
  //   m.FreeDropped();                     // now 0
  std::size_t DroppedBytes() const { return dropped_bytes_; }
  void FreeDropped() noexcept {
    if (dropped_) FreeDroppedTexts();
  }

  // The change the newest call made to the text: Replace and the edits
  // above, Undo, Redo, SetText, AppendAtEnd, RevertLastEdit and a
  // Transaction's rollback. Empty when that call changed nothing; caret
  // calls (MoveCaret, Select) and ClearHistory leave it empty too. A call
  // that throws leaves it as it was.
  //   m.SetText("abc"); m.MoveCaret(3); m.DeleteBackward();  // {2, 1, 0}
  //   m.Undo();                                            // {2, 0, 1}
  const Change &LastChange() const { return last_change_; }
  // A number that names the text as it is: each call that changes it
  // (those LastChange tells of) takes a number no model in the process has
  // had, so whoever keeps something found in the bytes knows by it whether
  // they are still the ones it looked at, also when a whole model has been
  // swapped in. Caret calls leave it as it is.
  //   const std::size_t seen = m.TextSerial(); m.MoveCaret(0);  // still seen
  std::size_t TextSerial() const { return text_serial_; }

  // Bytes the history holds now, and the most it keeps (which follows the
  // text's size: the larger of kHistoryFloor and twice the text).
  std::size_t HistoryBytes() const { return history_bytes_; }
  std::size_t HistoryLimit() const;
  // How many steps can be undone and redone.
  std::size_t UndoSteps() const { return done_; }
  std::size_t RedoSteps() const { return steps_.size() - done_; }
  static constexpr std::size_t kHistoryFloor = std::size_t{8} << 20;
  // Backspaces merge into one step up to this many bytes: each one puts its
  // byte in front of the step's.
  static constexpr std::size_t kLongestMergedDeletion = 4096;

 private:
  // The other text's storage, set aside whole (while its step is done, the
  // text the edit replaced; while undone, the text it made), and the slot
  // of that text's layout.
  struct Swapped {
    GapBuffer text;
    std::shared_ptr<LayoutSlot> layout;
    // Once its step is dropped: the one dropped before it (dropped_).
    std::unique_ptr<Swapped> next;
  };
  struct Step {
    std::size_t pos = 0;
    std::size_t removed_size = 0;  // how many bytes the edit took out
    std::string removed;           // while done: those bytes
    std::size_t inserted = 0;      // how many it put in, at pos
    std::string redo;              // while undone: those bytes
    std::size_t caret_before = 0, anchor_before = 0;
    EditKind kind = EditKind::kOther;
    // A whole-text step keeps no bytes in `removed` and `redo`, but this;
    // out of line, so that every other step stays as small as it was.
    std::unique_ptr<Swapped> swapped;
  };

  // The steps, oldest first, in blocks of kBlock held in a ring: adding at
  // the back and dropping at either end cost O(1) and move no step, and
  // the room grows a block at a time, never by one large piece.
  class Steps {
   public:
    Steps() = default;
    Steps(Steps &&other) noexcept;
    Steps &operator=(Steps &&other) noexcept;
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Step &operator[](std::size_t i) { return Slot(i); }
    const Step &operator[](std::size_t i) const { return Slot(i); }
    Step &front() { return Slot(0); }
    Step &back() { return Slot(size_ - 1); }
    const Step &back() const { return Slot(size_ - 1); }
    // Room for `n` steps; strong guarantee.
    void Reserve(std::size_t n);
    // These need the room already there, so they cannot fail; dropping
    // keeps the room.
    void PushBack(Step &&step) noexcept;
    void PopBack() noexcept;
    void PopFront() noexcept;
    // Lets go of the steps and the room.
    void Release() noexcept;

   private:
    static constexpr std::size_t kBlock = 256;
    Step &Slot(std::size_t i) const {
      const std::size_t at = head_ + i;
      return map_[(first_ + at / kBlock) & (map_size_ - 1)][at % kBlock];
    }
    static void Free(Step &step) noexcept;

    std::unique_ptr<std::unique_ptr<Step[]>[]> map_;
    std::size_t map_size_ = 0;  // 0 or a power of two
    std::size_t first_ = 0;     // where in map_ the front's block is
    std::size_t blocks_ = 0;    // blocks held, from first_ on
    std::size_t head_ = 0;      // the front's place in its block
    std::size_t size_ = 0;
  };

  // One change made since the newest call (or the outermost Transaction)
  // began, with what it takes to undo it without memory.
  enum class Undoing : unsigned char {
    kStep,    // a step was added at the back
    kMerge,   // the newest step grew by `change`
    kBury,    // `count` redo steps moved to buried_
    kUndo,    // step `index` was undone; it keeps its removed bytes till the end
    kRedo,    // step `index` was redone; it keeps its redo bytes till the end
    kClear,   // the history was set aside in `steps`, with `done` and `bytes`
    kText,    // the text was replaced; the old one is in `text`
    kAppend,  // `change` was appended
  };
  struct Entry {
    explicit Entry(Undoing w, Change c = {}, std::size_t n = 0, bool f = false)
        : what(w), change(c), count(n), fresh(f) {}
    Undoing what = Undoing::kStep;
    Change change;
    std::size_t count = 0;  // kBury: steps; kUndo, kRedo: the step's index
    bool fresh = false;     // kUndo, kRedo: the bytes it kept were copied anew
    Steps steps;
    std::size_t done = 0, bytes = 0;
    GapBuffer text;
  };
  // What the newest call of Replace did, for RevertLastEdit.
  struct LastEdit {
    bool valid = false;
    std::size_t mark = 0;  // its first entry in journal_
    std::size_t caret = 0, anchor = 0;
    bool open = false;
    Change change;
  };

  // A text set aside whole counts as its bytes would.
  static std::size_t Cost(const Step &s) {
    return sizeof(Step) + s.removed.size() + s.redo.size() +
           (s.swapped ? s.swapped->text.size() : 0);
  }
  // Replace with the strong guarantee. With `storage` (whose bytes are
  // `bytes`, and the edit the whole text's), a new text takes it over.
  void Edit(std::size_t pos, std::size_t n, std::string_view bytes, EditKind kind,
            GapBuffer *storage = nullptr);
  // ReplaceFreeing's way when the text does not grow and memory for the
  // step ran out.
  void EditFreeing(std::size_t pos, std::size_t n, std::string_view bytes, EditKind kind) noexcept;
  // Room for `more` entries, and one to spare inside a Transaction.
  void ReserveJournal(std::size_t more);
  void ReserveBuried(std::size_t more);
  // Ends the newest call's chance of being reverted, outside a Transaction:
  // its journal and the redo steps it dropped go.
  void Settle() noexcept;
  // The redo steps an edit dropped go, their whole texts into dropped_.
  void ClearBuried() noexcept;
  // Takes back every journal entry from `mark` on.
  void RollBackTo(std::size_t mark) noexcept;
  // Undo (`back`) or redo of step `index` with the strong guarantee: the
  // two are one move of a step across, in opposite directions.
  void Cross(std::size_t index, bool back);
  // Its change of the text: a whole-text step swaps, any other replaces.
  // Needs no memory where the step's bytes go back into room they left.
  void CrossText(Step &s, bool back);
  // Redo with the strong guarantee, and its way when memory ran out.
  void RedoStep() { Cross(done_, false); }
  void RedoFreeing() noexcept;
  void ForgetHistory() noexcept;
  // Adds `n` bytes at the end by `put`, which may throw only before it
  // changes the text; AppendAtEnd and AppendWritten are the two.
  template <typename Put>
  void Append(std::size_t n, Put put);
  [[gnu::noinline]] void JournalAppend(std::size_t n) noexcept;
  void DropOldest() noexcept;
  // Moves what `step` set aside whole into dropped_, before the step goes.
  void KeepDropped(Step &step) noexcept;
  void FreeDroppedTexts() noexcept;
  void Changed(const Change &change) noexcept;
  // The end of the outermost Transaction that was committed.
  void Finish() noexcept;
  void Trim() noexcept;

  GapBuffer text_;
  std::size_t caret_ = 0;
  std::size_t anchor_ = 0;
  Steps steps_;
  std::size_t done_ = 0;  // steps_[0, done_) can be undone, the rest redone
  std::size_t history_bytes_ = 0;
  bool open_ = false;  // the last step may still take more typing
  LastEdit last_;
  Change last_change_;
  std::size_t text_serial_ = 0;
  std::vector<Entry> journal_;
  std::vector<Step> buried_;  // redo steps an edit dropped, until it settles
  Transaction *transaction_ = nullptr;
  StepPlace step_place_ = StepPlace::kAsBefore;
  std::shared_ptr<LayoutSlot> swapped_layout_;
  // Texts of dropped steps, the latest first, and the room they hold.
  std::unique_ptr<Swapped> dropped_;
  std::size_t dropped_bytes_ = 0;

 public:
  // Makes the edits between its start and Commit() one whole: an edit made
  // of several changes (moving a selection, a drop that replaces, replacing
  // the whole text, an input method's commit) runs inside one, with the
  // layout's growth and the notices to assistive tools:
  //   TextModel::Transaction t(model);
  //   model.Replace(...);  // the layout follows model.LastChange(), notices
  //   model.Replace(...);  // ... may throw
  //   t.Commit();
  // Destroyed without Commit (by an exception, or an early return), it
  // takes back every change made since it began: text, caret, anchor and
  // the whole history, redo steps included, exactly as they were. The
  // rollback cannot fail and allocates nothing; LastChange() is then the
  // one change that takes the text back. Transactions nest: an inner one
  // takes back only its own changes, an outer one all of them.
  //
  // Inside a Transaction the history is not trimmed (that waits for the
  // outermost Commit), ReplaceFreeing never drops history to find memory
  // (it throws instead, and the caller may retry outside), RevertLastEdit works on
  // the edits made inside it. Begun, it ends the chance of reverting the
  // edit made before it. The model must outlive it.
  class Transaction {
   public:
    // Throws std::bad_alloc (with nothing changed) when the room for its
    // bookkeeping cannot be had.
    explicit Transaction(TextModel &model);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    // Keeps the changes; the transaction then does nothing more.
    void Commit() noexcept { committed_ = true; }
    // The one change that leads from the text at its start to the text now.
    Change Covered() const { return covered_; }

   private:
    friend class TextModel;
    TextModel &model_;
    Transaction *outer_;
    std::size_t mark_ = 0;
    std::size_t caret_ = 0, anchor_ = 0;
    bool open_ = false;
    LastEdit last_;
    Change covered_;
    bool committed_ = false;
  };
};

}  // namespace lettermill::text
