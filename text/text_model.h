#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "gap_buffer.h"

namespace lettermill::text {

// The text of an edit field, with its caret, its selection and its undo
// history: everything of the field but events and painting, shared by the
// one-line and the multi-line field. Positions count bytes, 0 to size().
//
// Every edit gives the strong guarantee: when it throws std::bad_alloc, the
// text, the caret, the selection and the history are as they were.
//
// Undo takes back the user's edits. Consecutive typed bytes, and consecutive
// Backspaces or Deletes, make one step until the caret is moved. A step
// keeps only the bytes it removed; the bytes it put in are in the text and
// move into the step when it is undone. The history keeps at most
// HistoryLimit() bytes, dropping its oldest steps first, but always its
// newest one, so that any single edit can be taken back.
//
//   TextModel m;
//   m.Insert("abc", EditKind::kTyping);  // "abc", caret 3
//   m.Select(0, 1);                      // "a" selected
//   m.Insert("X", EditKind::kTyping);    // "Xbc"
//   m.Undo();                            // "abc", "a" selected again
class TextModel {
 public:
  enum class EditKind {
    kTyping,          // merges with the typing just before it
    kDeleteBackward,  // merges with the Backspaces just before it
    kDeleteForward,   // merges with the Deletes just before it
    kOther,           // a step of its own: paste, cut, drop, input method
  };

  TextModel() = default;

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
  // Backspace and Delete: the selection if there is one, else the byte
  // before or after the caret.
  void DeleteBackward();
  void DeleteForward();
  void DeleteSelection() { Insert({}, EditKind::kOther); }

  // Takes back the last edit made by the edits above, or brings back the
  // last one taken back. Caret and selection return to where they were
  // around that edit. False when there is nothing to take or bring back.
  bool Undo();
  bool Redo();
  bool CanUndo() const { return done_ > 0; }
  bool CanRedo() const { return done_ < steps_.size(); }

  // Takes back the last edit without keeping it for redo; for when the
  // field cannot show an edit it has just made. Never allocates.
  void RevertLastEdit() noexcept;

  // Replaces the whole text, caret at the end; clears the history.
  void SetText(std::string_view bytes);
  // Adds `bytes` at the very end, whatever the caret or selection, and
  // clears the history: this is not the user's edit. Caret and selection
  // stay where they were. Growing a text piece by piece this way costs time
  // in proportion to what is added.
  void AppendAtEnd(std::string_view bytes);
  // Makes room for `total` bytes of text.
  void Reserve(std::size_t total) { text_.Reserve(total); }
  void ClearHistory() noexcept;

  // Bytes the history holds now, and the most it keeps (which follows the
  // text's size: the larger of kHistoryFloor and twice the text).
  std::size_t HistoryBytes() const { return history_bytes_; }
  std::size_t HistoryLimit() const;
  static constexpr std::size_t kHistoryFloor = std::size_t{8} << 20;
  // Backspaces merge into one step up to this many bytes: each one puts its
  // byte in front of the step's.
  static constexpr std::size_t kLongestMergedDeletion = 4096;

 private:
  struct Step {
    std::size_t pos = 0;
    std::size_t removed_size = 0;  // how many bytes the edit took out
    std::string removed;           // while done: those bytes
    std::size_t inserted = 0;      // how many it put in, at pos
    std::string redo;              // while undone: those bytes
    std::size_t caret_before = 0, anchor_before = 0;
    EditKind kind = EditKind::kOther;
  };
  // What the newest call of Replace did, for RevertLastEdit.
  struct LastEdit {
    bool valid = false;
    bool merged = false;  // it grew the newest step rather than adding one
    std::size_t pos = 0, inserted = 0, removed_size = 0;
    std::size_t caret = 0, anchor = 0;
  };

  static std::size_t Cost(const Step &s) { return sizeof(Step) + s.removed.size() + s.redo.size(); }
  void Trim() noexcept;

  GapBuffer text_;
  std::size_t caret_ = 0;
  std::size_t anchor_ = 0;
  std::vector<Step> steps_;
  std::size_t done_ = 0;  // steps_[0, done_) can be undone, the rest redone
  std::size_t history_bytes_ = 0;
  bool open_ = false;  // the last step may still take more typing
  LastEdit last_;
};

}  // namespace lettermill::text
