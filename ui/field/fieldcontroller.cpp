#include "fieldcontroller.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDropEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimerEvent>
#include <QWidget>
#include <algorithm>
#include <cassert>
#include <functional>
#include <new>

#include "break_offsets.h"
#include "failure.h"
#include "fieldtext.h"
#include "long_runs.h"
#include "menuaction.h"
#include "paragraphs.h"
#include "words.h"
#include "x11selection.h"

namespace lettermill {

bool FieldNotices::Listening() const { return QAccessible::isActive(); }

void FieldNotices::Tell(QAccessibleEvent *event) { QAccessible::updateAccessibility(event); }

namespace {

using EditKind = text::TextModel::EditKind;
using K = QKeySequence;
using text::FirstBreak;
using text::IsLineBreakAt;
using text::LastBreakEnd;

}  // namespace

FieldController::FieldController(QWidget *field, text::TextModel &model, FieldView &view,
                                 FieldTraits traits)
    : QObject(field),
      field_(field),
      model_(model),
      view_(view),
      traits_(traits),
      clipboard_(field, model, traits.multi_line),
      mouse_(field, model, view, traits.multi_line, *this) {
  // Undo in a field of lines leaves the caret behind what it brings back,
  // as a text document's undo does; a line edit's brings back the
  // selection too.
  model.SetStepPlace(traits.multi_line ? text::TextModel::StepPlace::kBehind
                                       : text::TextModel::StepPlace::kAsBefore);
}

FieldController::~FieldController() = default;

// ---- Notices

// Positions in notices are the offsets assistive tools count
// (a line break is one), never bytes.
int FieldController::SpokenOffset(std::size_t pos) const {
  return OffsetToInt(text::BreakOffsets(model_.bytes(), traits_.multi_line).OffsetOf(pos));
}

void FieldController::TellChange(std::size_t pos, const QString &removed, std::size_t inserted) {
  const int at = SpokenOffset(pos);
  if (!removed.isEmpty()) {
    QAccessibleTextRemoveEvent event(field_, at, removed);
    notices_->Tell(&event);
  }
  if (inserted > 0) {
    QAccessibleTextInsertEvent event(
        field_, at, SpokenRange(model_.bytes(), pos, inserted, traits_.multi_line));
    notices_->Tell(&event);
  }
}

void FieldController::TellMove(const Before &before, bool text_changed) {
  TellMove(before, Snapshot(), text_changed);
}

void FieldController::TellMove(const Before &before, const Before &after, bool text_changed) {
  if (!notices_->Listening()) return;
  const bool caret_moved = before.caret != after.caret;
  const bool selection_changed = caret_moved || before.anchor != after.anchor;
  const bool had_selection = before.caret != before.anchor;
  const bool has_selection = after.caret != after.anchor;
  if (selection_changed && (has_selection || had_selection)) {
    // A selection that went is told as an empty one at the caret.
    QAccessibleTextSelectionEvent event(field_, SpokenOffset(std::min(after.caret, after.anchor)),
                                        SpokenOffset(std::max(after.caret, after.anchor)));
    event.setCursorPosition(SpokenOffset(after.caret));
    notices_->Tell(&event);
  } else if (caret_moved || text_changed) {
    QAccessibleTextCursorEvent event(field_, SpokenOffset(after.caret));
    notices_->Tell(&event);
  }
}

void FieldController::Refresh(const Before &before, bool text_changed) noexcept {
  // The change stands; what follows is the view catching up. A failure
  // here (the toolkit out of memory in a signal or a repaint request)
  // leaves the view behind until its next paint, and the change whole.
  try {
    view_.ScrollToCaret();
    view_.Surface()->update();
    // Old texts the history let go of are freed once the repaint is out.
    // An edit's transaction trims as it ends, after this: the timer looks
    // then.
    if (text_changed || model_.DroppedBytes() > 0) free_dropped_.start(0, this);
    StartBlinking();
    const bool caret_moved = before.caret != model_.caret();
    const bool selection_changed = caret_moved || before.anchor != model_.anchor();
    if (caret_moved || text_changed || selection_changed) {
      if (field_->hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
      emit cursorPositionChanged();
    }
    if (selection_changed || text_changed) emit selectionChanged();
  } catch (...) {
  }
}

// ---- Edits

// The steps every edit takes, in this order; the rule says which may fail
// and what is then taken back (EditRule in the header, the one place).
void FieldController::EditText(TextChange &change, EditRule rule) {
  const bool freeing = rule == EditRule::kFreeing;
  const Before before = Snapshot();
  // What assistive tools hear is made before anything changes.
  const bool told = notices_->Listening();
  QString removed;
  if (told) {
    try {
      const auto [pos, n] = change.Removed();
      removed = SpokenRange(model_.bytes(), pos, n, traits_.multi_line);
    } catch (const std::bad_alloc &) {
      if (rule == EditRule::kWholeOrFreeing) return EditText(change, EditRule::kFreeing);
      // kFreeing: the notice goes without the removed text.
      if (!freeing) throw;
    }
  }
  // A freeing change may keep no step to take it back by: its layout is
  // made ready while the text is as it was.
  const bool ahead = freeing && change.PrepareAhead(view_);
  assert(ahead || !freeing);
  // Until it commits, the transaction takes everything back: text, caret,
  // selection and the whole history, redo steps included. Inside one the
  // model cannot let go of history, so freeing runs outside.
  std::optional<text::TextModel::Transaction> transaction;
  if (!freeing && change.InTransaction()) transaction.emplace(model_);
  std::optional<EditSpan> span;
  try {
    span = change.Make(freeing);
  } catch (const std::bad_alloc &) {
    // The model is as it was: no room for the change or its step.
    if (rule != EditRule::kWholeOrFreeing) throw;
    transaction.reset();
    return EditText(change, EditRule::kFreeing);
  }
  if (!span) return;
  // A whole-text edit, undo or redo swapped the text with its step's, and
  // the layout swaps with it; held here, the slot outlives the step should
  // the commit trim it. A change prepared ahead was laid out in place.
  const std::shared_ptr<text::LayoutSlot> swapped = ahead ? nullptr : model_.SwappedLayout();
  span->swapped = swapped.get();
  if (!ahead) {
    try {
      change.Prepare(view_, *span);
    } catch (const std::bad_alloc &) {
      if (!transaction) change.TakeBack();
      // A swapped text's layout may find no room where laying out the
      // change in place would (it prepares ahead, and frees).
      if (rule != EditRule::kWholeOrFreeing) throw;
      transaction.reset();
      return EditText(change, EditRule::kFreeing);
    } catch (...) {
      if (!transaction) change.TakeBack();
      throw;
    }
  }
  try {
    if (told) TellChange(span->pos, removed, span->inserted);
    TellMove(before, true);
  } catch (...) {
    if (!freeing) {
      if (!transaction) change.TakeBack();
      throw;
    }
    // A freeing edit stands once made; its notice is dropped.
  }
  // From here nothing fails: the change stands, with its layout.
  if (transaction) transaction->Commit();
  change.Apply(view_, *span);
  if (span->removed > span->inserted) {
    // What a large deletion freed serves what comes next (a paste, a run,
    // a copy), rather than staying with this field; what undo keeps of it
    // stands in its place.
    model_.GiveBackRoom();
    view_.GiveBackRoom();
  }
  Refresh(before, true);
}

// [pos, pos + n) becomes `bytes`, then `select` is selected.
class FieldController::Replacement final : public TextChange {
 public:
  Replacement(text::TextModel &model, std::size_t pos, std::size_t n, std::string_view bytes,
              EditKind kind, std::optional<std::pair<std::size_t, std::size_t>> select)
      : model_(model), pos_(pos), n_(n), bytes_(bytes), kind_(kind), select_(select) {}
  std::pair<std::size_t, std::size_t> Removed() const override { return {pos_, n_}; }
  bool PrepareAhead(FieldView &view) override {
    view.PrepareReplace(pos_, n_, bytes_);
    return true;
  }
  std::optional<EditSpan> Make(bool freeing) override {
    if (freeing) {
      // Fewer bytes outside a transaction never throw: the step, then
      // older history, go if they must.
      model_.ReplaceFreeing(pos_, n_, bytes_, kind_);
    } else {
      model_.Replace(pos_, n_, bytes_, kind_);
    }
    if (select_) model_.Select(select_->first, select_->second);
    return EditSpan{pos_, n_, bytes_.size()};
  }

 private:
  text::TextModel &model_;
  std::size_t pos_, n_;
  std::string_view bytes_;
  EditKind kind_;
  std::optional<std::pair<std::size_t, std::size_t>> select_;
};

// A paste over the whole text, or into an empty field, of bytes in storage
// the text takes over as it is: the same edit as a Replacement of the whole
// text, with no copy of them. Made again to free history, it copies them
// from the storage, which a failed edit leaves where it was; but once the
// text has taken it, taking the edit back lets the bytes go with it, and
// there is nothing left to make again.
class FieldController::WholePaste final : public TextChange {
 public:
  WholePaste(text::TextModel &model, text::GapBuffer &storage)
      : model_(model), storage_(storage), bytes_(storage.Spans().first) {}
  std::pair<std::size_t, std::size_t> Removed() const override { return {0, model_.size()}; }
  bool PrepareAhead(FieldView &view) override {
    if (taken_) throw std::bad_alloc();
    view.PrepareReplace(0, model_.size(), bytes_);
    return true;
  }
  std::optional<EditSpan> Make(bool freeing) override {
    if (taken_) throw std::bad_alloc();
    const std::size_t n = model_.size();
    if (freeing) {
      model_.ReplaceFreeing(0, n, bytes_, EditKind::kOther);
    } else {
      // The bytes stay where they are, now the text's own.
      model_.ReplaceAll(std::move(storage_), EditKind::kOther);
      taken_ = storage_.empty();
    }
    return EditSpan{0, n, bytes_.size()};
  }

 private:
  text::TextModel &model_;
  text::GapBuffer &storage_;
  std::string_view bytes_;
  bool taken_ = false;
};

// An undo or a redo.
class FieldController::HistoryStep final : public TextChange {
 public:
  HistoryStep(text::TextModel &model, bool back) : model_(model), back_(back) {}
  // The step itself says where the bytes it takes out lie.
  std::pair<std::size_t, std::size_t> Removed() const override {
    const text::Change change = model_.NextStep(back_);
    return {change.pos, change.removed};
  }
  std::optional<EditSpan> Make(bool) override {
    if (!Take()) return std::nullopt;
    const text::Change &change = model_.LastChange();
    return EditSpan{change.pos, change.removed, change.inserted};
  }

 private:
  bool Take() const { return back_ ? model_.Undo() : model_.Redo(); }
  text::TextModel &model_;
  bool back_;
};

void FieldController::Edit(std::size_t pos, std::size_t n, std::string_view bytes, EditKind kind,
                           std::optional<std::pair<std::size_t, std::size_t>> select) {
  pos = std::min(pos, model_.size());
  n = std::min(n, model_.size() - pos);
  if (n == 0 && bytes.empty()) return;
  // An edit that makes the text no longer (Delete, Backspace, Cut, typing
  // over a selection) must work however full memory is: it is how the
  // user gets room back.
  const bool may_free = n > 0 && bytes.size() <= n && !select;
  Replacement change(model_, pos, n, bytes, kind, select);
  EditText(change, may_free ? EditRule::kWholeOrFreeing : EditRule::kWhole);
}

void FieldController::ReplaceSelection(std::string_view bytes, EditKind kind) {
  Edit(model_.SelectionStart(), model_.SelectionEnd() - model_.SelectionStart(), bytes, kind);
}

void FieldController::ReplaceSelection(TakenBytes &taken) {
  text::GapBuffer *storage = taken.Storage();
  const std::size_t n = model_.size();
  if (storage == nullptr || model_.SelectionStart() != 0 || model_.SelectionEnd() != n) {
    return ReplaceSelection(taken.view(), EditKind::kOther);
  }
  WholePaste change(model_, *storage);
  // As Edit: a paste no longer than the text it replaces frees history
  // rather than fail.
  EditText(change,
           n > 0 && taken.view().size() <= n ? EditRule::kWholeOrFreeing : EditRule::kWhole);
}

void FieldController::DeleteSelection() {
  // In a line edit, what is typed next joins the deletion's undo step.
  if (model_.HasSelection()) {
    ReplaceSelection({}, traits_.multi_line ? EditKind::kOther : EditKind::kDeleteSelection);
  }
}

void FieldController::MoveSelection(std::size_t to, bool select) {
  const std::size_t s = model_.SelectionStart(), e = model_.SelectionEnd();
  to = Snap(to);
  if (s == e || (to >= s && to <= e) || to > model_.size()) return;
  // One replacement of the stretch from the first place to the last: the
  // move is one edit, taken whole or not at all, and one undo step.
  const std::size_t from = std::min(s, to), end = std::max(e, to), n = e - s;
  std::string moved;
  moved.reserve(end - from);
  if (to < s) {
    moved = model_.bytes().Copy(s, n) + model_.bytes().Copy(to, s - to);
  } else {
    moved = model_.bytes().Copy(e, to - e) + model_.bytes().Copy(s, n);
  }
  const std::size_t start = to < s ? to : to - n;
  Edit(from, end - from, moved, EditKind::kOther, std::pair{select ? start : start + n, start + n});
}

void FieldController::Appended(std::size_t from) {
  const Before before = Snapshot();
  model_.MoveCaret(model_.size());
  view_.ForgetColumn();
  const bool grew = from < model_.size();
  if (grew && notices_->Listening()) TellChange(from, QString(), model_.size() - from);
  TellMove(before, grew);
  Refresh(before, grew);
}

void FieldController::Undo() { Step(true); }
void FieldController::Redo() { Step(false); }

void FieldController::Step(bool back) {
  if (back ? !model_.CanUndo() : !model_.CanRedo()) return;
  HistoryStep change(model_, back);
  EditText(change, EditRule::kWhole);
}

// ---- Caret and selection

std::size_t FieldController::Snap(std::size_t pos) const {
  const text::GapBuffer &b = model_.bytes();
  pos = std::min(pos, b.size());
  if (traits_.multi_line && pos > 0 && IsLineBreakAt(b, pos - 1)) return pos - 1;
  return pos;
}

void FieldController::Move(std::size_t pos, bool keep_anchor) {
  Place(keep_anchor ? model_.anchor() : pos, pos, false);
}

void FieldController::Select(std::size_t anchor, std::size_t caret) { Place(anchor, caret, false); }

void FieldController::Place(std::size_t anchor, std::size_t caret, bool keep_column) {
  const Before before = Snapshot();
  model_.Select(Snap(anchor), Snap(caret));
  if (!keep_column) view_.ForgetColumn();
  try {
    TellMove(before, false);
  } catch (...) {
    model_.Select(before.anchor, before.caret);
    throw;
  }
  Refresh(before, false);
}

void FieldController::SelectAll() { Select(0, model_.size()); }

std::size_t FieldController::NextCaretPos(std::size_t pos) const {
  const text::GapBuffer &b = model_.bytes();
  if (pos >= b.size()) return b.size();
  if (traits_.multi_line && IsLineBreakAt(b, pos)) return pos + 2;
  return pos + 1;
}

std::size_t FieldController::PreviousCaretPos(std::size_t pos) const {
  const text::GapBuffer &b = model_.bytes();
  if (pos == 0) return 0;
  if (traits_.multi_line && pos >= 2 && IsLineBreakAt(b, pos - 2)) return pos - 2;
  return pos - 1;
}

// In a field of lines, word moves stop at every line's end and start, as
// the toolkit's text fields do: a line break is not white space to jump.
std::size_t FieldController::NextWordStop(std::size_t pos) const {
  const text::GapBuffer &b = model_.bytes();
  if (!traits_.multi_line) return text::NextWordStart(b, pos, view_.KnownRuns());
  if (IsLineBreakAt(b, pos)) return pos + 2;
  const text::LongRuns *known = view_.KnownRuns();
  const std::size_t next = text::NextWordStart(b, pos, known);
  // The run crossed first holds no line break; only the white space may.
  return FirstBreak(b, std::max(pos, text::WhiteSpaceStart(b, next, known)), next);
}

std::size_t FieldController::PreviousWordStop(std::size_t pos) const {
  const text::GapBuffer &b = model_.bytes();
  if (!traits_.multi_line) return text::PreviousWordStart(b, pos, view_.KnownRuns());
  if (pos >= 2 && IsLineBreakAt(b, pos - 2)) return pos - 2;
  const text::LongRuns *known = view_.KnownRuns();
  const std::size_t previous = text::PreviousWordStart(b, pos, known);
  // The run crossed last holds no line break; only the white space may.
  const std::size_t space = text::WhiteSpaceStart(b, pos, known);
  const std::size_t after_break = LastBreakEnd(b, space, pos);
  return after_break != space ? after_break : previous;
}

// With a selection, a word delete in a line edit first moves the caret a
// word on, keeping the anchor, then takes what is selected; a field of lines
// takes only the selection.
void FieldController::DeleteWordWithSelection(std::size_t to) {
  const std::size_t anchor = model_.anchor();
  const std::size_t from = std::min(anchor, to), end = std::max(anchor, to);
  if (from < end) Edit(from, end - from, {}, EditKind::kDeleteSelection);
}

void FieldController::DeleteBackward(bool word) {
  if (model_.HasSelection() && word && !traits_.multi_line) {
    return DeleteWordWithSelection(PreviousWordStop(model_.caret()));
  }
  if (model_.HasSelection()) return DeleteSelection();
  const std::size_t caret = model_.caret();
  const std::size_t from = word ? PreviousWordStop(caret) : PreviousCaretPos(caret);
  if (from < caret) {
    Edit(from, caret - from, {}, word ? EditKind::kOther : EditKind::kDeleteBackward);
  }
}

void FieldController::DeleteForward(bool word) {
  if (model_.HasSelection() && word && !traits_.multi_line) {
    return DeleteWordWithSelection(Snap(NextWordStop(model_.caret())));
  }
  if (model_.HasSelection()) return DeleteSelection();
  const std::size_t caret = model_.caret();
  const std::size_t to = word ? Snap(NextWordStop(caret)) : NextCaretPos(caret);
  if (to > caret) Edit(caret, to - caret, {}, word ? EditKind::kOther : EditKind::kDeleteForward);
}

// ---- Clipboard

void FieldController::Copy() { clipboard_.Copy(); }

void FieldController::Cut() {
  if (!model_.HasSelection()) return;
  Copy();
  DeleteSelection();
}

void FieldController::Paste(QClipboard::Mode mode) {
  TakenBytes taken = clipboard_.Taken(mode);
  // Nothing came: a clipboard owner that did not answer in time, or that
  // announced text and sent none. That is no edit of the user's, so the
  // selection stays.
  if (taken.isEmpty()) return;
  ReplaceSelection(taken);
}

void FieldController::SetPrimarySelection() { clipboard_.OwnPrimary(); }

// ---- Keys

bool FieldController::ShortcutOverride(QKeyEvent *event) {
  const std::optional<KeyAction> action = CommandFor(event, traits_.multi_line);
  const bool own = IsTypedText(event) ||
                   (action && (action->command != KeyCommand::kNewLine || traits_.multi_line));
  if (own) event->accept();
  return own;
}

bool FieldController::Key(QKeyEvent *event) {
  const std::optional<KeyAction> action = CommandFor(event, traits_.multi_line);
  if (!action) {
    if (!IsTypedText(event)) return false;
    const QByteArray bytes = Entering(event->text());
    if (!bytes.isEmpty()) {
      ReplaceSelection(std::string_view(bytes.constData(), bytes.size()), EditKind::kTyping);
    }
    return true;
  }
  // Enter in a field of lines is its own undo step, as in the toolkit's
  // text fields; a one-line field leaves it to the window.
  if (action->command == KeyCommand::kNewLine && !traits_.multi_line) return false;
  Run(*action);
  return true;
}

void FieldController::Run(const KeyAction &action) {
  const std::size_t caret = model_.caret();
  const bool select = action.select;
  switch (action.command) {
    case KeyCommand::kUndo:
      return Undo();
    case KeyCommand::kRedo:
      return Redo();
    case KeyCommand::kCopy:
      return Copy();
    case KeyCommand::kCut:
      return Cut();
    case KeyCommand::kPaste:
      return Paste();
    case KeyCommand::kSelectAll:
      SelectAll();
      return SetPrimarySelection();
    case KeyCommand::kDelete:
      return DeleteForward(false);
    case KeyCommand::kBackspace:
      return DeleteBackward(false);
    case KeyCommand::kDeleteWordBack:
      return DeleteBackward(true);
    case KeyCommand::kDeleteWordForward:
      return DeleteForward(true);
    case KeyCommand::kNewLine:
      ReplaceSelection("\r\n", EditKind::kOther);
      break;
    case KeyCommand::kNextChar:
      // Without Shift, a selection collapses to its end.
      Move(!select && model_.HasSelection() ? model_.SelectionEnd() : NextCaretPos(caret), select);
      break;
    case KeyCommand::kPreviousChar:
      Move(!select && model_.HasSelection() ? model_.SelectionStart() : PreviousCaretPos(caret),
           select);
      break;
    case KeyCommand::kNextWord:
      Move(Snap(NextWordStop(caret)), select);
      break;
    case KeyCommand::kPreviousWord:
      Move(PreviousWordStop(caret), select);
      break;
    case KeyCommand::kLineUp:
    case KeyCommand::kLineDown:
    case KeyCommand::kPageUp:
    case KeyCommand::kPageDown: {
      const KeyCommand c = action.command;
      const bool page = c == KeyCommand::kPageUp || c == KeyCommand::kPageDown;
      const bool down = c == KeyCommand::kLineDown || c == KeyCommand::kPageDown;
      // Up on the first line and Down on the last leave the caret where it
      // is, as the toolkit's text fields do.
      if (!page) {
        const auto [first, last] = view_.VisualLine(caret);
        if (down ? last == model_.size() : first == 0) break;
      }
      const std::size_t to = view_.VerticalMove(down ? 1 : -1, page);
      // The kept x survives the move it was kept for.
      Place(select ? model_.anchor() : to, to, true);
      break;
    }
    case KeyCommand::kLineStart:
      Move(view_.VisualLine(caret).first, select);
      break;
    case KeyCommand::kLineEnd:
      Move(view_.VisualLine(caret).second, select);
      break;
    case KeyCommand::kTextStart:
      Move(0, select);
      break;
    case KeyCommand::kTextEnd:
      Move(model_.size(), select);
      break;
  }
  // A selection made by keys is the primary one, as in the toolkit's
  // fields.
  if (select) SetPrimarySelection();
}

// ---- Input methods

void FieldController::InputMethod(QInputMethodEvent *event) {
  // Every conversion comes before the first change.
  const QByteArray commit = Entering(event->commitString());
  const QByteArray preedit = Entering(event->preeditString());
  std::size_t preedit_cursor = static_cast<std::size_t>(preedit.size());
  std::optional<std::pair<std::size_t, std::size_t>> selection;
  for (const QInputMethodEvent::Attribute &a : event->attributes()) {
    if (a.type == QInputMethodEvent::Cursor) {
      preedit_cursor = std::min(static_cast<std::size_t>(std::max(a.start, 0)),
                                static_cast<std::size_t>(preedit.size()));
    } else if (a.type == QInputMethodEvent::Selection && preedit.isEmpty()) {
      selection = std::pair{static_cast<std::size_t>(std::max(a.start, 0)),
                            static_cast<std::size_t>(std::max(a.start + a.length, 0))};
    }
  }
  const std::string_view committed(commit.constData(), static_cast<std::size_t>(commit.size()));
  // The commit and the new preedit are one step: the preedit's copies are
  // made before the text changes, and a commit that fails puts the view's
  // old preedit back.
  std::string shown(preedit.constData(), static_cast<std::size_t>(preedit.size()));
  view_.SetPreedit(shown, preedit_cursor);
  try {
    if (event->replacementLength() > 0 || event->replacementStart() != 0) {
      const long long start = static_cast<long long>(model_.caret()) + event->replacementStart();
      const std::size_t from = static_cast<std::size_t>(
          std::clamp<long long>(start, 0, static_cast<long long>(model_.size())));
      Edit(from, static_cast<std::size_t>(std::max(event->replacementLength(), 0)), committed,
           EditKind::kOther);
    } else if (!commit.isEmpty()) {
      ReplaceSelection(committed, EditKind::kOther);
    } else if (!preedit.isEmpty() && model_.HasSelection()) {
      // Composing replaces the selection, as typing would.
      DeleteSelection();
    }
  } catch (...) {
    try {
      view_.SetPreedit(preedit_, preedit_cursor_);
    } catch (...) {
      // No room for even the old preedit's copy: none is shown, in the
      // view and here alike. An empty one needs no memory.
      view_.SetPreedit({}, 0);
      preedit_.clear();
      preedit_cursor_ = 0;
    }
    throw;
  }
  preedit_.swap(shown);
  preedit_cursor_ = preedit_cursor;
  if (selection) Select(selection->first, selection->second);
  view_.ScrollToCaret();
  view_.Surface()->update();
  if (field_->hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
  event->accept();
}

// ---- Mouse

void FieldController::MousePress(QMouseEvent *event) {
  // The middle button acts on release, the right one opens the menu.
  if (event->button() == Qt::LeftButton) mouse_.Press(event);
}

void FieldController::MouseMove(QMouseEvent *event) { mouse_.Move(event); }

void FieldController::MouseRelease(QMouseEvent *event) {
  if (event->button() == Qt::MiddleButton) {
    // The X11 selection, put in where the middle button is let go.
    if (!QGuiApplication::clipboard()->supportsSelection()) return;
    const TakenBytes taken = clipboard_.Taken(QClipboard::Selection);
    if (taken.isEmpty()) return;
    Edit(view_.PositionAt(event->position().toPoint()), 0, taken.view(), EditKind::kOther);
    event->accept();
    return;
  }
  if (event->button() == Qt::LeftButton) mouse_.Release(event);
}

void FieldController::MouseDoubleClick(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton) mouse_.DoubleClick(event);
}

// ---- Drag and drop

namespace {
// Where the drop of this process's last drag out of a field was taken, as
// far as this process sees it; a drop in another program is not seen.
enum class DropTaken { kNowhereHere, kByItsField, kByAnotherField };
DropTaken g_drop_taken = DropTaken::kNowhereHere;
}  // namespace

void FieldController::StartDrag() {
  const std::size_t s = model_.SelectionStart(), e = model_.SelectionEnd();
  const std::size_t size = model_.size();
  // On the heap, owned by the toolkit once it runs: a target in another
  // process asks for the data after exec() has returned.
  auto *drag = new QDrag(field_);
  drag->setMimeData(clipboard_.MimeForDrag());
  // A line edit's plain drag copies out of it (Shift moves); within the
  // field it moves (Drop). A field of lines moves either way.
  const Qt::DropAction plain = traits_.multi_line ? Qt::MoveAction : Qt::CopyAction;
  g_drop_taken = DropTaken::kNowhereHere;
  const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, plain);
  if (action != Qt::MoveAction || g_drop_taken == DropTaken::kByItsField) return;
  // A move onto this field is done by the drop itself; one out of it takes
  // the dragged text away, if it is still there.
  const auto take_away = [this, s, e, size] {
    if (model_.size() == size && model_.SelectionStart() == s && model_.SelectionEnd() == e) {
      DeleteSelection();
    }
  };
  // Another field took the text whole before it accepted. Another program
  // reads it after exec() returns: on X11 the text goes once that program
  // says that it took it, as a move.
  if (g_drop_taken == DropTaken::kNowhereHere &&
      x11::WhenDropFinished(this, [take_away](bool moved) {
        if (moved) take_away();
      })) {
    return;
  }
  take_away();
}

bool FieldController::DragMove(QDragMoveEvent *event) {
  if (!FieldClipboard::CanInsert(event->mimeData())) {
    event->ignore();
    return false;
  }
  drop_pos_ = view_.PositionAt(event->position().toPoint());
  view_.Surface()->update();
  event->acceptProposedAction();
  return true;
}

void FieldController::DragLeave() {
  drop_pos_.reset();
  view_.Surface()->update();
}

void FieldController::Drop(QDropEvent *event) {
  drop_pos_.reset();
  view_.Surface()->update();
  const QMimeData *source = event->mimeData();
  if (!FieldClipboard::CanInsert(source)) {
    event->ignore();
    return;
  }
  const std::size_t at = Snap(view_.PositionAt(event->position().toPoint()));
  const bool own = event->source() == field_ || event->source() == view_.Surface();
  // A plain drag within a line edit moves, though it copies out of it.
  const bool moves = event->dropAction() == Qt::MoveAction ||
                     (!traits_.multi_line && !(event->modifiers() & Qt::ControlModifier));
  if (own && moves && model_.HasSelection()) {
    // The field's own selection: its exact bytes move, as one edit. A line
    // edit keeps it selected; a field of lines puts the caret behind it.
    MoveSelection(at, !traits_.multi_line);
    event->setDropAction(Qt::MoveAction);
    event->accept();
    g_drop_taken = DropTaken::kByItsField;
    return;
  }
  // Accepted only once the text is in whole: the source of a move deletes
  // its copy when told that the drop was taken.
  event->ignore();
  const TakenBytes taken = clipboard_.Dropped(source, event->source() != nullptr);
  if (taken.isEmpty()) return;
  const std::string_view bytes = taken.view();
  const std::size_t n = bytes.size();
  // A line edit selects what was dropped; a field of lines puts the caret
  // behind it, so that what is typed next goes in after it.
  const std::size_t anchor = traits_.multi_line ? at + n : at;
  Edit(at, 0, bytes, EditKind::kOther, std::pair{anchor, at + n});
  event->acceptProposedAction();
  if (event->source()) g_drop_taken = DropTaken::kByAnotherField;
}

// ---- Context menu

QMenu *FieldController::CreateMenu(QWidget *parent) {
  auto *menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("qt_edit_menu"));
  const char *words = traits_.menu_words;
  const bool selected = model_.HasSelection();
  // Each action's handler is an edge a signal calls: what fails shows the
  // box there.
  auto on = [this, menu, words](const char *text, QKeySequence::StandardKey key, const char *icon,
                                bool enabled, auto command) {
    connect(AddMenuAction(menu, words, text, key, icon, enabled), &QAction::triggered, this,
            [this, command] { AtEdge([this, command] { std::invoke(command, this); }); });
  };
  on("&Undo", K::Undo, "edit-undo", model_.CanUndo(), &FieldController::Undo);
  on("&Redo", K::Redo, "edit-redo", model_.CanRedo(), &FieldController::Redo);
  menu->addSeparator();
  on("Cu&t", K::Cut, "edit-cut", selected, &FieldController::Cut);
  on("&Copy", K::Copy, "edit-copy", selected, &FieldController::Copy);
  on("&Paste", K::Paste, "edit-paste", FieldClipboard::Offers(QClipboard::Clipboard),
     [](FieldController *c) { c->Paste(); });
  on("Delete", K::UnknownKey, "edit-delete", selected, &FieldController::DeleteSelection);
  menu->addSeparator();
  const bool all_selected = model_.SelectionStart() == 0 && model_.SelectionEnd() == model_.size();
  on("Select All", K::SelectAll, "edit-select-all", model_.size() > 0 && !all_selected,
     &FieldController::SelectAll);
  return menu;
}

void FieldController::ContextMenu(QContextMenuEvent *event) {
  QMenu *menu = CreateMenu(field_);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

// ---- Focus and the caret's blink

void FieldController::FocusIn(QFocusEvent *event) {
  if (traits_.select_all_on_focus) {
    switch (event->reason()) {
      case Qt::MouseFocusReason:
        // A left click places the caret; any other button (the right one
        // opens the context menu) selects everything, as Tab does.
        if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) SelectAll();
        break;
      case Qt::TabFocusReason:
      case Qt::BacktabFocusReason:
      case Qt::ShortcutFocusReason:
      case Qt::OtherFocusReason:
        SelectAll();
        break;
      default:
        // Coming back from a pop-up or another window leaves the selection.
        break;
    }
  }
  StartBlinking();
  view_.Surface()->update();
}

void FieldController::FocusOut() {
  blink_.stop();
  caret_on_ = false;
  // The selection stays but is not shown.
  view_.Surface()->update();
}

void FieldController::Relaid() {
  view_.ScrollToCaret();
  view_.Surface()->update();
}

void FieldController::StartBlinking() {
  caret_on_ = true;
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  if (field_->hasFocus() && flash >= 2) {
    blink_.start(flash / 2, this);
  } else {
    blink_.stop();
  }
}

bool FieldController::CaretShown() const { return field_->hasFocus() && caret_on_; }

bool FieldController::SelectionShown() const {
  return field_->hasFocus() && field_->isActiveWindow() && model_.HasSelection();
}

void FieldController::timerEvent(QTimerEvent *event) {
  if (event->timerId() == blink_.timerId()) {
    caret_on_ = !caret_on_;
    // Only the caret's own pixels change. A timer is an edge of its own.
    AtEdge([this] { view_.Surface()->update(view_.CaretRect().adjusted(-1, 0, 1, 0)); });
  } else if (event->timerId() == free_dropped_.timerId()) {
    free_dropped_.stop();
    model_.FreeDropped();
  } else {
    QObject::timerEvent(event);
  }
}

}  // namespace lettermill
