#include "text_model.h"

#include <algorithm>
#include <utility>

namespace lettermill::text {

std::string TextModel::SelectedText() const {
  return text_.Copy(SelectionStart(), SelectionEnd() - SelectionStart());
}

void TextModel::MoveCaret(std::size_t pos, bool keep_anchor) {
  caret_ = std::min(pos, size());
  if (!keep_anchor) anchor_ = caret_;
  open_ = false;
  last_.valid = false;
}

void TextModel::Select(std::size_t anchor, std::size_t caret) {
  anchor_ = std::min(anchor, size());
  caret_ = std::min(caret, size());
  open_ = false;
  last_.valid = false;
}

void TextModel::Insert(std::string_view bytes, EditKind kind) {
  Replace(SelectionStart(), SelectionEnd() - SelectionStart(), bytes, kind);
}

void TextModel::DeleteBackward() {
  if (HasSelection()) {
    Insert({}, EditKind::kOther);
  } else if (caret_ > 0) {
    Replace(caret_ - 1, 1, {}, EditKind::kDeleteBackward);
  }
}

void TextModel::DeleteForward() {
  if (HasSelection()) {
    Insert({}, EditKind::kOther);
  } else if (caret_ < size()) {
    Replace(caret_, 1, {}, EditKind::kDeleteForward);
  }
}

void TextModel::Replace(std::size_t pos, std::size_t n, std::string_view bytes, EditKind kind) {
  pos = std::min(pos, size());
  n = std::min(n, size() - pos);
  if (n == 0 && bytes.empty()) return;
  const std::size_t caret_before = caret_, anchor_before = anchor_;

  // A run of typing or deleting grows the newest step.
  if (open_ && kind != EditKind::kOther && done_ == steps_.size() && done_ > 0 &&
      steps_.back().kind == kind) {
    Step &last = steps_.back();
    const bool typed = kind == EditKind::kTyping && n == 0 && pos == last.pos + last.inserted;
    const bool backward = kind == EditKind::kDeleteBackward && bytes.empty() &&
                          last.inserted == 0 && pos + n == last.pos &&
                          last.removed.size() < kLongestMergedDeletion;
    const bool forward =
        kind == EditKind::kDeleteForward && bytes.empty() && last.inserted == 0 && pos == last.pos;
    if (typed || backward || forward) {
      // Growing the step's bytes gives the strong guarantee, and removing
      // bytes from the text never fails.
      if (backward) last.removed.insert(0, text_.Copy(pos, n));
      if (forward) last.removed.append(text_.Copy(pos, n));
      text_.Replace(pos, n, bytes);
      if (typed) last.inserted += bytes.size();
      if (backward || forward) {
        history_bytes_ += n;
        last.removed_size = last.removed.size();
        if (backward) last.pos = pos;
      }
      caret_ = anchor_ = pos + bytes.size();
      last_ = {true, true, pos, bytes.size(), n, caret_before, anchor_before};
      Trim();
      return;
    }
  }

  Step step{pos, n, text_.Copy(pos, n), bytes.size(), {}, caret_, anchor_, kind};
  steps_.reserve(done_ + 1);
  text_.Replace(pos, n, bytes);
  // Nothing below can fail: the redo steps go, and the new one takes the
  // room reserved for it.
  for (std::size_t i = done_; i < steps_.size(); ++i) history_bytes_ -= Cost(steps_[i]);
  steps_.resize(done_);
  history_bytes_ += Cost(step);
  steps_.push_back(std::move(step));
  ++done_;
  caret_ = anchor_ = pos + bytes.size();
  open_ = kind != EditKind::kOther;
  last_ = {true, false, pos, bytes.size(), n, caret_before, anchor_before};
  Trim();
}

void TextModel::RevertLastEdit() noexcept {
  if (!last_.valid || done_ == 0 || done_ != steps_.size()) return;
  Step &last = steps_.back();
  // The removed bytes are the step's, at its front (Backspace), at its back
  // (Delete), or all of them. The text was this long before, and its
  // storage never shrinks, so putting them back needs no memory.
  std::string_view removed = last.removed;
  if (last_.merged) {
    removed = last.kind == EditKind::kDeleteBackward
                  ? removed.substr(0, last_.removed_size)
                  : removed.substr(removed.size() - last_.removed_size);
  }
  text_.Replace(last_.pos, last_.inserted, removed);
  if (last_.merged) {
    if (last.kind == EditKind::kTyping) {
      last.inserted -= last_.inserted;
    } else {
      history_bytes_ -= last_.removed_size;
      if (last.kind == EditKind::kDeleteBackward) {
        last.removed.erase(0, last_.removed_size);
        last.pos += last_.removed_size;
      } else {
        last.removed.erase(last.removed.size() - last_.removed_size);
      }
      last.removed_size = last.removed.size();
    }
  } else {
    history_bytes_ -= Cost(last);
    steps_.pop_back();
    --done_;
  }
  caret_ = last_.caret;
  anchor_ = last_.anchor;
  open_ = false;
  last_.valid = false;
}

bool TextModel::Undo() {
  if (!CanUndo()) return false;
  Step &s = steps_[done_ - 1];
  std::string redo = text_.Copy(s.pos, s.inserted);
  text_.Replace(s.pos, s.inserted, s.removed);
  history_bytes_ += redo.size() - s.removed.size();
  s.redo = std::move(redo);
  std::string().swap(s.removed);
  caret_ = s.caret_before;
  anchor_ = s.anchor_before;
  --done_;
  open_ = false;
  last_.valid = false;
  Trim();
  return true;
}

bool TextModel::Redo() {
  if (!CanRedo()) return false;
  Step &s = steps_[done_];
  std::string removed = text_.Copy(s.pos, s.removed_size);
  text_.Replace(s.pos, s.removed_size, s.redo);
  history_bytes_ += removed.size() - s.redo.size();
  s.removed = std::move(removed);
  std::string().swap(s.redo);
  caret_ = anchor_ = s.pos + s.inserted;
  ++done_;
  open_ = false;
  last_.valid = false;
  Trim();
  return true;
}

void TextModel::SetText(std::string_view bytes) {
  GapBuffer fresh;
  fresh.Insert(0, bytes);
  text_ = std::move(fresh);
  caret_ = anchor_ = size();
  ClearHistory();
}

void TextModel::AppendAtEnd(std::string_view bytes) {
  if (bytes.empty()) return;
  text_.Insert(size(), bytes);
  ClearHistory();
}

void TextModel::ClearHistory() noexcept {
  if (!steps_.empty()) std::vector<Step>().swap(steps_);
  done_ = 0;
  history_bytes_ = 0;
  open_ = false;
  last_.valid = false;
}

std::size_t TextModel::HistoryLimit() const { return std::max(kHistoryFloor, 2 * size()); }

void TextModel::Trim() noexcept {
  const std::size_t limit = HistoryLimit();
  // The oldest steps go first, then the farthest redo steps; the newest
  // step that can be undone (or, with none, the next redo) stays.
  while (history_bytes_ > limit && steps_.size() > 1) {
    if (done_ > 1) {
      history_bytes_ -= Cost(steps_.front());
      steps_.erase(steps_.begin());
      --done_;
    } else if (steps_.size() > std::max<std::size_t>(done_, 1)) {
      history_bytes_ -= Cost(steps_.back());
      steps_.pop_back();
    } else {
      break;
    }
  }
}

}  // namespace lettermill::text
