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
#include <new>

#include "cp1251.h"
#include "fieldtools.h"
#include "paragraphs.h"
#include "words.h"

namespace lettermill {

bool FieldNotices::Listening() const { return QAccessible::isActive(); }

void FieldNotices::Tell(QAccessibleEvent *event) { QAccessible::updateAccessibility(event); }

namespace {

using EditKind = text::TextModel::EditKind;

// How often the view scrolls while a selecting mouse is held outside it.
constexpr int kAutoscrollInterval = 50;

// Every command a key can give. The table below is the one place that says
// which key gives which.
enum class Command {
  kUndo,
  kRedo,
  kCopy,
  kCut,
  kPaste,
  kSelectAll,
  kDelete,
  kBackspace,
  kDeleteWordBack,
  kDeleteWordForward,
  kNewLine,
  kNextChar,
  kPreviousChar,
  kNextWord,
  kPreviousWord,
  kLineUp,
  kLineDown,
  kPageUp,
  kPageDown,
  kLineStart,
  kLineEnd,
  kTextStart,
  kTextEnd,
};

struct KeyRow {
  QKeySequence::StandardKey key;
  Command command;
  bool select;  // the command extends the selection
};

using K = QKeySequence;
constexpr KeyRow kKeys[] = {
    {K::Undo, Command::kUndo, false},
    {K::Redo, Command::kRedo, false},
    {K::Copy, Command::kCopy, false},
    {K::Cut, Command::kCut, false},
    {K::Paste, Command::kPaste, false},
    {K::SelectAll, Command::kSelectAll, false},
    {K::Delete, Command::kDelete, false},
    {K::Backspace, Command::kBackspace, false},
    {K::DeleteStartOfWord, Command::kDeleteWordBack, false},
    {K::DeleteEndOfWord, Command::kDeleteWordForward, false},
    {K::InsertParagraphSeparator, Command::kNewLine, false},
    {K::InsertLineSeparator, Command::kNewLine, false},
    {K::MoveToNextChar, Command::kNextChar, false},
    {K::MoveToPreviousChar, Command::kPreviousChar, false},
    {K::MoveToNextWord, Command::kNextWord, false},
    {K::MoveToPreviousWord, Command::kPreviousWord, false},
    {K::MoveToNextLine, Command::kLineDown, false},
    {K::MoveToPreviousLine, Command::kLineUp, false},
    {K::MoveToNextPage, Command::kPageDown, false},
    {K::MoveToPreviousPage, Command::kPageUp, false},
    {K::MoveToStartOfLine, Command::kLineStart, false},
    {K::MoveToEndOfLine, Command::kLineEnd, false},
    {K::MoveToStartOfBlock, Command::kLineStart, false},
    {K::MoveToEndOfBlock, Command::kLineEnd, false},
    {K::MoveToStartOfDocument, Command::kTextStart, false},
    {K::MoveToEndOfDocument, Command::kTextEnd, false},
    {K::SelectNextChar, Command::kNextChar, true},
    {K::SelectPreviousChar, Command::kPreviousChar, true},
    {K::SelectNextWord, Command::kNextWord, true},
    {K::SelectPreviousWord, Command::kPreviousWord, true},
    {K::SelectNextLine, Command::kLineDown, true},
    {K::SelectPreviousLine, Command::kLineUp, true},
    {K::SelectNextPage, Command::kPageDown, true},
    {K::SelectPreviousPage, Command::kPageUp, true},
    {K::SelectStartOfLine, Command::kLineStart, true},
    {K::SelectEndOfLine, Command::kLineEnd, true},
    {K::SelectStartOfBlock, Command::kLineStart, true},
    {K::SelectEndOfBlock, Command::kLineEnd, true},
    {K::SelectStartOfDocument, Command::kTextStart, true},
    {K::SelectEndOfDocument, Command::kTextEnd, true},
};

// Keys every platform's edit fields take that not every platform's key
// bindings list.
struct ExtraKey {
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  Command command;
};
const ExtraKey kExtraKeys[] = {
    {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, Command::kRedo},
    {Qt::Key_Insert, Qt::ControlModifier, Command::kCopy},
    {Qt::Key_Delete, Qt::ShiftModifier, Command::kCut},
    {Qt::Key_Insert, Qt::ShiftModifier, Command::kPaste},
    {Qt::Key_Backspace, Qt::ShiftModifier, Command::kBackspace},
    {Qt::Key_Backspace, Qt::NoModifier, Command::kBackspace},
};

std::optional<KeyRow> Lookup(QKeyEvent *event) {
  for (const KeyRow &row : kKeys) {
    if (event->matches(row.key)) return row;
  }
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  for (const ExtraKey &extra : kExtraKeys) {
    if (event->key() == extra.key && mods == extra.modifiers) {
      return KeyRow{K::UnknownKey, extra.command, false};
    }
  }
  return std::nullopt;
}

using text::FirstBreak;
using text::IsLineBreakAt;
using text::LastBreakEnd;

}  // namespace

FieldController::FieldController(QWidget *field, text::TextModel &model, FieldView &view,
                                 FieldTraits traits)
    : QObject(field), field_(field), model_(model), view_(view), traits_(traits) {}

FieldController::~FieldController() = default;

QString FieldController::DecodeAll(const text::GapBuffer &bytes) {
  return DecodeRange(bytes, 0, bytes.size());
}

// ---- Notices

void FieldController::TellChange(std::size_t pos, const QString &removed, std::size_t inserted) {
  if (!removed.isEmpty()) {
    QAccessibleTextRemoveEvent event(field_, static_cast<int>(pos), removed);
    notices_->Tell(&event);
  }
  if (inserted > 0) {
    QAccessibleTextInsertEvent event(field_, static_cast<int>(pos),
                                     DecodeRange(model_.bytes(), pos, inserted));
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
    QAccessibleTextSelectionEvent event(field_,
                                        static_cast<int>(std::min(after.caret, after.anchor)),
                                        static_cast<int>(std::max(after.caret, after.anchor)));
    event.setCursorPosition(static_cast<int>(after.caret));
    notices_->Tell(&event);
  } else if (caret_moved || text_changed) {
    QAccessibleTextCursorEvent event(field_, static_cast<int>(after.caret));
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

void FieldController::Edit(std::size_t pos, std::size_t n, std::string_view bytes, EditKind kind,
                           std::optional<std::pair<std::size_t, std::size_t>> select) {
  pos = std::min(pos, model_.size());
  n = std::min(n, model_.size() - pos);
  if (n == 0 && bytes.empty()) return;
  // An edit that makes the text no longer (Delete, Backspace, Cut, typing
  // over a selection) must work however full memory is: it is how the
  // user gets room back. Inside the transaction the model cannot let go of
  // history to keep the removed bytes as a step, so when that runs out of
  // memory the edit is made again outside it, freeing history as it must.
  const bool may_free = n > 0 && bytes.size() <= n && !select;
  if (!EditWhole(pos, n, bytes, kind, select, may_free)) EditFreeing(pos, n, bytes, kind);
}

bool FieldController::EditWhole(std::size_t pos, std::size_t n, std::string_view bytes,
                                EditKind kind,
                                std::optional<std::pair<std::size_t, std::size_t>> select,
                                bool may_free) {
  const Before before = Snapshot();
  // What assistive tools hear is made before anything changes.
  const bool told = notices_->Listening();
  QString removed;
  try {
    if (told) removed = DecodeRange(model_.bytes(), pos, n);
  } catch (const std::bad_alloc &) {
    if (may_free) return false;
    throw;
  }
  // Until it commits, the transaction takes everything back: text, caret,
  // selection and the whole history, redo steps included.
  text::TextModel::Transaction transaction(model_);
  try {
    model_.Replace(pos, n, bytes, kind);
  } catch (const std::bad_alloc &) {
    // The model is as it was: no room for the step.
    if (may_free) return false;
    throw;
  }
  const EditSpan span{pos, n, bytes.size()};
  if (select) model_.Select(select->first, select->second);
  view_.PrepareEdit(span);
  if (told) TellChange(pos, removed, bytes.size());
  TellMove(before, true);
  transaction.Commit();
  view_.ApplyEdit(span);
  view_.ForgetColumn();
  Refresh(before, true);
  return true;
}

void FieldController::EditFreeing(std::size_t pos, std::size_t n, std::string_view bytes,
                                  EditKind kind) {
  const Before before = Snapshot();
  // Made before the change, if there is room for it; assistive tools hear
  // the caret's move without it otherwise.
  QString removed;
  const bool told = notices_->Listening();
  if (told) {
    try {
      removed = DecodeRange(model_.bytes(), pos, n);
    } catch (const std::bad_alloc &) {
    }
  }
  // Outside a transaction a no longer text never throws: the step, then
  // older history, go if they must.
  model_.ReplaceFreeing(pos, n, bytes, kind);
  const EditSpan span{pos, n, bytes.size()};
  try {
    // Fewer bytes wrap into no more lines than the index holds room for,
    // but for the odd re-wrap around the change.
    view_.PrepareEdit(span);
  } catch (const std::bad_alloc &) {
    // Taken back if it kept its step (the last resort empties the
    // history): everything as it was but the history that went.
    if (model_.CanUndo()) {
      model_.RevertLastEdit();
      throw;
    }
    // Without a step there is nothing to take back, and the layout must
    // follow the text whatever that costs: this is the one place where
    // running out of room has no way back.
    std::terminate();
  }
  view_.ApplyEdit(span);
  view_.ForgetColumn();
  // The change stands with its layout; a notice that fails cannot take it
  // back.
  try {
    if (told) TellChange(pos, removed, bytes.size());
    TellMove(before, true);
  } catch (...) {
  }
  Refresh(before, true);
}

void FieldController::ReplaceSelection(std::string_view bytes, EditKind kind) {
  Edit(model_.SelectionStart(), model_.SelectionEnd() - model_.SelectionStart(), bytes, kind);
}

void FieldController::DeleteSelection() {
  if (model_.HasSelection()) ReplaceSelection({}, EditKind::kOther);
}

void FieldController::MoveSelection(std::size_t to) {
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
  Edit(from, end - from, moved, EditKind::kOther, std::pair{start, start + n});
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
  const Before before = Snapshot();
  const auto step = [this, back] { return back ? model_.Undo() : model_.Redo(); };
  // Assistive tools hear what the step takes out, which only the text
  // before it holds: the step is tried once to learn where, and taken back.
  QString removed;
  const bool told = notices_->Listening();
  if (told) {
    text::Change probe;
    {
      text::TextModel::Transaction trial(model_);
      step();
      probe = model_.LastChange();
    }
    removed = DecodeRange(model_.bytes(), probe.pos, probe.removed);
  }
  text::TextModel::Transaction transaction(model_);
  if (!step()) return;
  const text::Change &change = model_.LastChange();
  const EditSpan span{change.pos, change.removed, change.inserted};
  view_.PrepareEdit(span);
  if (told) TellChange(span.pos, removed, span.inserted);
  TellMove(before, true);
  // From here nothing fails: the step stands, with its layout.
  transaction.Commit();
  view_.ApplyEdit(span);
  view_.ForgetColumn();
  Refresh(before, true);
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
  if (!traits_.multi_line) return text::NextWordStart(b, pos);
  if (IsLineBreakAt(b, pos)) return pos + 2;
  const std::size_t next = text::NextWordStart(b, pos);
  // The run crossed first holds no line break; only the white space may.
  return FirstBreak(b, std::max(pos, text::WhiteSpaceStart(b, next)), next);
}

std::size_t FieldController::PreviousWordStop(std::size_t pos) const {
  const text::GapBuffer &b = model_.bytes();
  if (!traits_.multi_line) return text::PreviousWordStart(b, pos);
  if (pos >= 2 && IsLineBreakAt(b, pos - 2)) return pos - 2;
  const std::size_t previous = text::PreviousWordStart(b, pos);
  return LastBreakEnd(b, previous, pos);
}

std::pair<std::size_t, std::size_t> FieldController::UnitAt(Unit unit, std::size_t pos) const {
  const text::GapBuffer &b = model_.bytes();
  const std::size_t size = b.size();
  pos = std::min(pos, size);
  if (unit == Unit::kChar) return {pos, pos};
  if (unit == Unit::kLine) {
    if (!traits_.multi_line) return {0, size};
    return text::ParagraphAt(b, pos);
  }
  if (traits_.multi_line && IsLineBreakAt(b, pos)) {
    // Right of a line's end: the run before it, never the line break.
    if (pos == 0 || (pos >= 2 && IsLineBreakAt(b, pos - 2))) return {pos, pos};
    return text::WordAt(b, pos - 1);
  }
  return text::WordAt(b, pos);
}

void FieldController::ExtendTo(std::size_t pos) {
  if (unit_ == Unit::kChar) {
    Move(pos, true);
    return;
  }
  const auto [s, e] = UnitAt(unit_, pos);
  if (pos < unit_anchor_.first) {
    Select(unit_anchor_.second, s);
  } else {
    Select(unit_anchor_.first, std::max(e, unit_anchor_.second));
  }
}

void FieldController::DeleteBackward(bool word) {
  if (model_.HasSelection()) return DeleteSelection();
  const std::size_t caret = model_.caret();
  const std::size_t from = word ? PreviousWordStop(caret) : PreviousCaretPos(caret);
  if (from < caret) {
    Edit(from, caret - from, {}, word ? EditKind::kOther : EditKind::kDeleteBackward);
  }
}

void FieldController::DeleteForward(bool word) {
  if (model_.HasSelection()) return DeleteSelection();
  const std::size_t caret = model_.caret();
  const std::size_t to = word ? Snap(NextWordStop(caret)) : NextCaretPos(caret);
  if (to > caret) Edit(caret, to - caret, {}, word ? EditKind::kOther : EditKind::kDeleteForward);
}

// ---- Clipboard

QByteArray FieldController::Entering(QStringView text) const {
  QByteArray held = cp1251::HeldBytes(text);
  if (!traits_.multi_line) {
    // A search first: most text pasted into one line holds no line end,
    // and a search costs a fraction of a pass that moves every byte.
    if (held.contains('\r') || held.contains('\n')) {
      held.removeIf([](char c) { return c == '\r' || c == '\n'; });
    }
    return held;
  }
  // CR LF and a lone LF are line breaks, the common line ends of both
  // worlds; a lone CR stays the byte CR.
  qsizetype lone = 0;
  for (qsizetype i = 0; i < held.size(); ++i) {
    if (held[i] == '\n' && (i == 0 || held[i - 1] != '\r')) ++lone;
  }
  if (lone == 0) return held;
  QByteArray bytes;
  bytes.reserve(held.size() + lone);
  for (qsizetype i = 0; i < held.size(); ++i) {
    if (held[i] == '\n' && (i == 0 || held[i - 1] != '\r')) bytes.append('\r');
    bytes.append(held[i]);
  }
  return bytes;
}

bool FieldController::CanInsert(const QMimeData *source) { return OffersText(source); }

QByteArray FieldController::BytesFrom(Pasted pasted) const {
  if (pasted.out_of_memory) throw std::bad_alloc();
  if (!pasted.exact) return Entering(pasted.text);
  // A field's own bytes keep their line breaks in a field of lines; NUL,
  // which ends a field's text, never enters one.
  const bool one_line = !traits_.multi_line;
  pasted.bytes.removeIf(
      [one_line](char c) { return c == '\0' || (one_line && (c == '\r' || c == '\n')); });
  return std::move(pasted.bytes);
}

QByteArray FieldController::BytesFrom(const QMimeData *source) const {
  return BytesFrom(PasteFrom(source));
}

QMimeData *FieldController::MimeForSelection() const {
  const std::size_t s = model_.SelectionStart(), e = model_.SelectionEnd();
  return FieldMime::Snapshot(model_.bytes().Copy(s, e - s));
}

void FieldController::Copy() {
  if (model_.HasSelection()) QGuiApplication::clipboard()->setMimeData(MimeForSelection());
}

void FieldController::Cut() {
  if (!model_.HasSelection()) return;
  Copy();
  DeleteSelection();
}

void FieldController::Paste(QClipboard::Mode mode) {
  const QByteArray bytes = BytesFrom(PasteFromClipboard(mode));
  // Nothing came: a clipboard owner that did not answer in time, or that
  // announced text and sent none. That is no edit of the user's, so the
  // selection stays.
  if (bytes.isEmpty()) return;
  ReplaceSelection(std::string_view(bytes.constData(), bytes.size()), EditKind::kOther);
}

void FieldController::SetPrimarySelection() {
  // Once owned, the selection is read when asked for, so a selection that
  // changes needs nothing here.
  if (primary_ || !model_.HasSelection()) return;
  QClipboard *clipboard = QGuiApplication::clipboard();
  if (!clipboard->supportsSelection()) return;
  FieldMime *mime = FieldMime::Live(field_, [this] {
    ++primary_reads_;
    const std::size_t s = model_.SelectionStart(), e = model_.SelectionEnd();
    const auto [first, second] = model_.bytes().Spans(s, e - s);
    return ByteSpans{first, second};
  });
  primary_ = mime;
  clipboard->setMimeData(mime, QClipboard::Selection);
}

// ---- Keys

bool FieldController::ShortcutOverride(QKeyEvent *event) {
  const std::optional<KeyRow> row = Lookup(event);
  const bool own =
      IsTypedText(event) || (row && (row->command != Command::kNewLine || traits_.multi_line));
  if (own) event->accept();
  return own;
}

bool FieldController::Key(QKeyEvent *event) {
  const std::optional<KeyRow> row = Lookup(event);
  if (!row) {
    if (!IsTypedText(event)) return false;
    const QByteArray bytes = Entering(event->text());
    if (!bytes.isEmpty()) {
      ReplaceSelection(std::string_view(bytes.constData(), bytes.size()), EditKind::kTyping);
    }
    return true;
  }
  const std::size_t caret = model_.caret();
  const bool select = row->select;
  // The commands that are one call each.
  using Call = void (*)(FieldController &);
  static const std::pair<Command, Call> kCalls[] = {
      {Command::kUndo, [](FieldController &c) { c.Undo(); }},
      {Command::kRedo, [](FieldController &c) { c.Redo(); }},
      {Command::kCopy, [](FieldController &c) { c.Copy(); }},
      {Command::kCut, [](FieldController &c) { c.Cut(); }},
      {Command::kPaste, [](FieldController &c) { c.Paste(); }},
      {Command::kSelectAll,
       [](FieldController &c) {
         c.SelectAll();
         c.SetPrimarySelection();
       }},
      {Command::kDelete, [](FieldController &c) { c.DeleteForward(false); }},
      {Command::kBackspace, [](FieldController &c) { c.DeleteBackward(false); }},
      {Command::kDeleteWordBack, [](FieldController &c) { c.DeleteBackward(true); }},
      {Command::kDeleteWordForward, [](FieldController &c) { c.DeleteForward(true); }},
  };
  for (const auto &[command, call] : kCalls) {
    if (row->command == command) {
      call(*this);
      return true;
    }
  }
  switch (row->command) {
    default:  // the calls above
      break;
    case Command::kNewLine:
      // Enter in a field of lines is its own undo step, as in the toolkit's
      // text fields; a one-line field leaves it to the window.
      if (!traits_.multi_line) return false;
      ReplaceSelection("\r\n", EditKind::kOther);
      break;
    case Command::kNextChar:
      // Without Shift, a selection collapses to its end.
      Move(!select && model_.HasSelection() ? model_.SelectionEnd() : NextCaretPos(caret), select);
      break;
    case Command::kPreviousChar:
      Move(!select && model_.HasSelection() ? model_.SelectionStart() : PreviousCaretPos(caret),
           select);
      break;
    case Command::kNextWord:
      Move(Snap(NextWordStop(caret)), select);
      break;
    case Command::kPreviousWord:
      Move(PreviousWordStop(caret), select);
      break;
    case Command::kLineUp:
    case Command::kLineDown:
    case Command::kPageUp:
    case Command::kPageDown: {
      const bool page = row->command == Command::kPageUp || row->command == Command::kPageDown;
      const bool down = row->command == Command::kLineDown || row->command == Command::kPageDown;
      const std::size_t to = view_.VerticalMove(down ? 1 : -1, page);
      // The kept x survives the move it was kept for.
      Place(select ? model_.anchor() : to, to, true);
      break;
    }
    case Command::kLineStart:
      Move(view_.VisualLine(caret).first, select);
      break;
    case Command::kLineEnd:
      Move(view_.VisualLine(caret).second, select);
      break;
    case Command::kTextStart:
      Move(0, select);
      break;
    case Command::kTextEnd:
      Move(model_.size(), select);
      break;
  }
  if (select) SetPrimarySelection();
  return true;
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
  // Nothing below allocates but the preedit's own copy, which is taken
  // before it replaces the old one.
  std::string shown(preedit.constData(), static_cast<std::size_t>(preedit.size()));
  view_.SetPreedit(shown, preedit_cursor);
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
  if (event->button() != Qt::LeftButton) return;
  const QPoint at = event->position().toPoint();
  mouse_point_ = press_point_ = at;
  const std::size_t pos = view_.PositionAt(at);
  if (triple_click_.isActive() &&
      (at - triple_click_point_).manhattanLength() < QApplication::startDragDistance()) {
    triple_click_.stop();
    unit_ = Unit::kLine;
    unit_anchor_ = UnitAt(Unit::kLine, pos);
    Select(unit_anchor_.first, unit_anchor_.second);
    SetPrimarySelection();
    selecting_ = true;
    return;
  }
  unit_ = Unit::kChar;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  if (!shift && model_.HasSelection() && pos >= model_.SelectionStart() &&
      pos < model_.SelectionEnd() && field_->hasFocus()) {
    // Perhaps the start of a drag of the selection.
    maybe_drag_ = true;
    return;
  }
  Move(pos, shift);
  selecting_ = true;
}

void FieldController::MouseMove(QMouseEvent *event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const QPoint at = event->position().toPoint();
  mouse_point_ = at;
  if (maybe_drag_) {
    if ((at - press_point_).manhattanLength() < QApplication::startDragDistance()) return;
    maybe_drag_ = false;
    StartDrag();
    return;
  }
  if (!selecting_) return;
  ExtendTo(view_.PositionAt(at));
  // Outside the view, the view scrolls on while the mouse rests.
  if (view_.ScrollToward(at)) {
    if (!autoscroll_.isActive()) autoscroll_.start(kAutoscrollInterval, this);
  } else {
    autoscroll_.stop();
  }
}

void FieldController::MouseRelease(QMouseEvent *event) {
  const QPoint at = event->position().toPoint();
  if (event->button() == Qt::MiddleButton) {
    // The X11 selection, put in where the middle button is let go.
    if (!QGuiApplication::clipboard()->supportsSelection()) return;
    const QByteArray bytes = BytesFrom(PasteFromClipboard(QClipboard::Selection));
    if (bytes.isEmpty()) return;
    Edit(view_.PositionAt(at), 0, std::string_view(bytes.constData(), bytes.size()),
         EditKind::kOther);
    event->accept();
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  autoscroll_.stop();
  if (maybe_drag_) {
    // A click in the selection that never became a drag.
    maybe_drag_ = false;
    Move(view_.PositionAt(at), false);
  }
  if (selecting_ && model_.HasSelection()) SetPrimarySelection();
  selecting_ = false;
}

void FieldController::MouseDoubleClick(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint at = event->position().toPoint();
  unit_ = Unit::kWord;
  unit_anchor_ = UnitAt(Unit::kWord, view_.PositionAt(at));
  Select(unit_anchor_.first, unit_anchor_.second);
  SetPrimarySelection();
  selecting_ = true;
  maybe_drag_ = false;
  triple_click_point_ = at;
  triple_click_.start(QGuiApplication::styleHints()->mouseDoubleClickInterval(), this);
}

// ---- Drag and drop

void FieldController::StartDrag() {
  const std::size_t s = model_.SelectionStart(), e = model_.SelectionEnd();
  const std::size_t size = model_.size();
  // On the heap, owned by the toolkit once it runs: a target in another
  // process asks for the data after exec() has returned.
  auto *drag = new QDrag(field_);
  drag->setMimeData(MimeForSelection());
  const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
  // A move onto this field is done by the drop itself; one out of it takes
  // the dragged text away, if it is still there.
  QObject *target = drag->target();
  const bool here = target && (target == field_ || target == view_.Surface());
  if (action == Qt::MoveAction && !here && model_.size() == size && model_.SelectionStart() == s &&
      model_.SelectionEnd() == e) {
    DeleteSelection();
  }
}

bool FieldController::DragMove(QDragMoveEvent *event) {
  if (!CanInsert(event->mimeData())) {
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
  if (!CanInsert(source)) {
    event->ignore();
    return;
  }
  const std::size_t at = Snap(view_.PositionAt(event->position().toPoint()));
  const bool own = event->source() == field_ || event->source() == view_.Surface();
  if (own && event->dropAction() == Qt::MoveAction && model_.HasSelection()) {
    // The field's own selection: its exact bytes move, as one edit.
    MoveSelection(at);
    event->setDropAction(Qt::MoveAction);
    event->accept();
    return;
  }
  const QByteArray bytes = BytesFrom(source);
  event->acceptProposedAction();
  if (bytes.isEmpty()) return;
  const auto n = static_cast<std::size_t>(bytes.size());
  Edit(at, 0, std::string_view(bytes.constData(), n), EditKind::kOther, std::pair{at, at + n});
}

// ---- Context menu

QMenu *FieldController::CreateMenu(QWidget *parent) {
  auto *menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("qt_edit_menu"));
  const char *words = traits_.menu_words;
  const bool selected = model_.HasSelection();
  connect(AddMenuAction(menu, words, "&Undo", K::Undo, "edit-undo", model_.CanUndo()),
          &QAction::triggered, this, &FieldController::Undo);
  connect(AddMenuAction(menu, words, "&Redo", K::Redo, "edit-redo", model_.CanRedo()),
          &QAction::triggered, this, &FieldController::Redo);
  menu->addSeparator();
  connect(AddMenuAction(menu, words, "Cu&t", K::Cut, "edit-cut", selected), &QAction::triggered,
          this, &FieldController::Cut);
  connect(AddMenuAction(menu, words, "&Copy", K::Copy, "edit-copy", selected), &QAction::triggered,
          this, &FieldController::Copy);
  connect(AddMenuAction(menu, words, "&Paste", K::Paste, "edit-paste",
                        ClipboardOffersText(QClipboard::Clipboard)),
          &QAction::triggered, this, [this] { Paste(); });
  connect(AddMenuAction(menu, words, "Delete", K::UnknownKey, "edit-delete", selected),
          &QAction::triggered, this, &FieldController::DeleteSelection);
  menu->addSeparator();
  const bool all_selected = model_.SelectionStart() == 0 && model_.SelectionEnd() == model_.size();
  connect(AddMenuAction(menu, words, "Select All", K::SelectAll, "edit-select-all",
                        model_.size() > 0 && !all_selected),
          &QAction::triggered, this, &FieldController::SelectAll);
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
    // Only the caret's own pixels change.
    view_.Surface()->update(view_.CaretRect().adjusted(-1, 0, 1, 0));
  } else if (event->timerId() == autoscroll_.timerId()) {
    // The mouse rests outside the view: the selection follows as it scrolls.
    if (const std::optional<std::size_t> to = view_.ScrollToward(mouse_point_)) {
      ExtendTo(*to);
    } else {
      autoscroll_.stop();
    }
  } else if (event->timerId() == triple_click_.timerId()) {
    triple_click_.stop();
  } else {
    QObject::timerEvent(event);
  }
}

}  // namespace lettermill
