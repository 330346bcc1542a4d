#include "ansimemo.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <algorithm>
#include <climits>
#include <cmath>

#include "byteglyphs.h"
#include "cp1251.h"
#include "fieldtools.h"
#include "words.h"

namespace lettermill {
namespace {

using EditKind = text::TextModel::EditKind;

// Room around the text, as the toolkit's plain text field leaves it.
constexpr int kMargin = 4;
constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);
// How far behind an edit its re-wrap may run before the rest is left to
// idle time, and how much idle time takes at once, in lines.
constexpr std::size_t kEditBudget = 2048;
constexpr std::size_t kIdleBudget = 32768;

qreal Px(std::int64_t units) { return static_cast<qreal>(units) / text::kAdvanceUnit; }

// Text from outside (the clipboard, a drop, an input method) as bytes: what
// the code page cannot hold becomes '?', NULs go, and CR LF and a lone LF
// are line breaks, the common line ends of both worlds; a lone CR stays the
// byte CR.
QByteArray ForeignBytes(QStringView foreign) {
  const QByteArray held = cp1251::HeldBytes(foreign);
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

// The keys the field takes for itself before any shortcut of the window.
constexpr QKeySequence::StandardKey kOwnKeys[] = {
    QKeySequence::Undo,
    QKeySequence::Redo,
    QKeySequence::Copy,
    QKeySequence::Cut,
    QKeySequence::Paste,
    QKeySequence::SelectAll,
    QKeySequence::Delete,
    QKeySequence::Backspace,
    QKeySequence::DeleteStartOfWord,
    QKeySequence::DeleteEndOfWord,
    QKeySequence::InsertParagraphSeparator,
    QKeySequence::InsertLineSeparator,
    QKeySequence::MoveToNextChar,
    QKeySequence::MoveToPreviousChar,
    QKeySequence::MoveToNextWord,
    QKeySequence::MoveToPreviousWord,
    QKeySequence::MoveToNextLine,
    QKeySequence::MoveToPreviousLine,
    QKeySequence::MoveToNextPage,
    QKeySequence::MoveToPreviousPage,
    QKeySequence::MoveToStartOfLine,
    QKeySequence::MoveToEndOfLine,
    QKeySequence::MoveToStartOfDocument,
    QKeySequence::MoveToEndOfDocument,
    QKeySequence::SelectNextChar,
    QKeySequence::SelectPreviousChar,
    QKeySequence::SelectNextWord,
    QKeySequence::SelectPreviousWord,
    QKeySequence::SelectNextLine,
    QKeySequence::SelectPreviousLine,
    QKeySequence::SelectNextPage,
    QKeySequence::SelectPreviousPage,
    QKeySequence::SelectStartOfLine,
    QKeySequence::SelectEndOfLine,
    QKeySequence::SelectStartOfDocument,
    QKeySequence::SelectEndOfDocument,
};

}  // namespace

// What assistive technology sees: editable text of many lines.
class AnsiMemoAccessible : public FieldAccessible {
 public:
  explicit AnsiMemoAccessible(AnsiMemo *memo) : FieldAccessible(memo, true) {}

  static QAccessibleInterface *Factory(const QString &key, QObject *object) {
    if (key == QLatin1String(AnsiMemo::staticMetaObject.className())) {
      if (auto *memo = qobject_cast<AnsiMemo *>(object)) return new AnsiMemoAccessible(memo);
    }
    return nullptr;
  }

  void removeSelection(int index) override {
    if (index == 0) memo()->setCursorPosition(memo()->cursorPosition());
  }
  void setSelection(int index, int start, int end) override {
    if (index != 0) return;
    memo()->Select(static_cast<std::size_t>(std::max(start, 0)),
                   static_cast<std::size_t>(std::max(end, 0)));
  }

  int cursorPosition() const override { return memo()->cursorPosition(); }
  void setCursorPosition(int position) override { memo()->setCursorPosition(position); }

  QRect characterRect(int offset) const override {
    const AnsiMemo *m = memo();
    const auto pos =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(offset, 0)), m->model_.size());
    const std::size_t line = m->index_.LineOf(pos);
    const int x = kMargin + static_cast<int>(Px(m->index_.XOf(m->model_.bytes(), pos)));
    const int width =
        pos < m->model_.size()
            ? std::max(1, static_cast<int>(Px(m->glyphs_->Advance(m->model_.bytes().At(pos)))))
            : 1;
    const QRect local(x, m->LineTop(line), width, m->LineHeight());
    return QRect(m->viewport()->mapToGlobal(local.topLeft()), local.size());
  }
  int offsetAtPoint(const QPoint &point) const override {
    return static_cast<int>(memo()->HitTest(memo()->viewport()->mapFromGlobal(point)));
  }
  void scrollToSubstring(int start, int end) override {
    memo()->Select(static_cast<std::size_t>(std::max(start, 0)),
                   static_cast<std::size_t>(std::max(end, 0)));
  }
  void replaceText(int start, int end, const QString &text) override {
    const QByteArray bytes = ForeignBytes(text);
    const auto from = static_cast<std::size_t>(std::max(start, 0));
    const auto to = std::max(from, static_cast<std::size_t>(std::max(end, 0)));
    memo()->Replace(from, to - from, std::string_view(bytes.constData(), bytes.size()),
                    EditKind::kOther);
  }

 private:
  AnsiMemo *memo() const { return static_cast<AnsiMemo *>(widget()); }
  const text::TextModel &Model() const override { return memo()->model_; }
};

AnsiMemo::AnsiMemo(QWidget *parent) : QAbstractScrollArea(parent) {
  static const bool installed = [] {
    QAccessible::installFactory(&AnsiMemoAccessible::Factory);
    return true;
  }();
  Q_UNUSED(installed);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  verticalScrollBar()->setSingleStep(1);
  glyphs_ = std::make_unique<ByteGlyphs>(font());
  Relayout();
}

AnsiMemo::~AnsiMemo() = default;

QByteArray AnsiMemo::Text() const { return BytesOf(model_.bytes(), 0, model_.size()); }

QByteArray AnsiMemo::SelectedBytes() const {
  return BytesOf(model_.bytes(), model_.SelectionStart(),
                 model_.SelectionEnd() - model_.SelectionStart());
}

void AnsiMemo::SetBytes(std::string_view bytes) {
  std::string held(bytes);
  std::erase(held, '\0');
  // Built aside and moved in, so that a failure leaves the field.
  text::TextModel model;
  model.SetText(held);
  text::WrapIndex index;
  index.Rebuild(model.bytes(), glyphs_->Advances(), WrapWidth());
  model_ = std::move(model);
  index_ = std::move(index);
  extents_.clear();
  extents_done_ = 0;
  extents_open_ = false;
  FinishRun();
}

void AnsiMemo::AppendAtEnd(std::string_view bytes) {
  std::string held;
  if (bytes.find('\0') != std::string_view::npos) {
    held.assign(bytes);
    std::erase(held, '\0');
    bytes = held;
  }
  if (bytes.empty()) return;
  // Everything that can fail comes first; then nothing can.
  index_.Reserve(index_.AppendNeeded(model_.bytes(), bytes));
  model_.Reserve(model_.size() + bytes.size());
  const std::size_t old_size = model_.size();
  model_.AppendAtEnd(bytes);
  index_.ApplyAppend(model_.bytes(), old_size);
  extents_.clear();
  extents_done_ = 0;
  extents_open_ = false;
}

void AnsiMemo::FinishRun() noexcept {
  try {
    const bool had = model_.HasSelection();
    model_.MoveCaret(model_.size());
    extents_open_ = false;
    desired_x_ = -1;
    UpdateScrollRange();
    AfterMove(had);
  } catch (...) {
    // Only the view's own bookkeeping is left undone; the text is whole.
  }
}

// ---- Edits

void AnsiMemo::Replace(std::size_t pos, std::size_t n, std::string_view bytes, EditKind kind) {
  pos = std::min(pos, model_.size());
  n = std::min(n, model_.size() - pos);
  if (n == 0 && bytes.empty()) return;
  const QString removed_text =
      QAccessible::isActive() ? DecodeRange(model_.bytes(), pos, n) : QString();
  extents_.reserve(extents_done_ + 1);
  model_.Replace(pos, n, bytes, kind);
  try {
    index_.Reserve(index_.EditNeeded(model_.bytes(), pos, n, bytes.size(), kEditBudget));
  } catch (...) {
    model_.RevertLastEdit();
    extents_open_ = false;
    throw;
  }
  index_.ApplyEdit(model_.bytes(), pos, n, bytes.size(), kEditBudget);
  NoteReplace(pos, n, bytes.size(), kind);
  AfterEdit();
  if (QAccessible::isActive()) {
    try {
      if (!removed_text.isEmpty()) {
        QAccessibleTextRemoveEvent removed(this, static_cast<int>(pos), removed_text);
        QAccessible::updateAccessibility(&removed);
      }
      if (!bytes.empty()) {
        QAccessibleTextInsertEvent inserted(this, static_cast<int>(pos), cp1251::Decode(bytes));
        QAccessible::updateAccessibility(&inserted);
      }
    } catch (...) {
      // The edit stands; only its announcement is lost.
    }
  }
}

void AnsiMemo::NoteReplace(std::size_t pos, std::size_t n, std::size_t inserted,
                           EditKind kind) noexcept {
  // The same merging as TextModel::Replace, on the same facts.
  if (extents_open_ && kind != EditKind::kOther && extents_done_ == extents_.size() &&
      extents_done_ > 0 && extents_.back().kind == kind) {
    Extent &last = extents_.back();
    const bool typed = kind == EditKind::kTyping && n == 0 && pos == last.pos + last.inserted;
    const bool backward = kind == EditKind::kDeleteBackward && inserted == 0 &&
                          last.inserted == 0 && pos + n == last.pos &&
                          last.removed < text::TextModel::kLongestMergedDeletion;
    const bool forward =
        kind == EditKind::kDeleteForward && inserted == 0 && last.inserted == 0 && pos == last.pos;
    if (typed || backward || forward) {
      if (typed) last.inserted += inserted;
      if (backward || forward) last.removed += n;
      if (backward) last.pos = pos;
      return;
    }
  }
  extents_.resize(extents_done_);
  extents_.push_back({pos, n, inserted, kind});  // into the room reserved before the edit
  ++extents_done_;
  extents_open_ = kind != EditKind::kOther;
}

void AnsiMemo::AfterEdit() {
  if (index_.Pending() && !rewrap_.isActive()) rewrap_.start(0, this);
  desired_x_ = -1;
  UpdateScrollRange();
  EnsureCaretVisible();
  RestartBlink();
  viewport()->update();
  emit cursorPositionChanged();
  emit selectionChanged();
}

void AnsiMemo::undo() { StepHistory(true); }

void AnsiMemo::redo() { StepHistory(false); }

void AnsiMemo::StepHistory(bool back) {
  if (back ? !model_.CanUndo() : !model_.CanRedo()) return;
  const bool known = back ? extents_done_ > 0 : extents_done_ < extents_.size();
  const Extent e = known ? extents_[back ? extents_done_ - 1 : extents_done_] : Extent{};
  // Undo takes the step's inserted bytes out and puts its removed ones back;
  // redo the other way round.
  const std::size_t out = back ? e.inserted : e.removed;
  const std::size_t in = back ? e.removed : e.inserted;
  // Room for the bytes coming back, so that re-wrapping them is unlikely
  // to need more once the text has changed.
  if (known) index_.Reserve(index_.LineCount() + in + 4);
  if (!(back ? model_.Undo() : model_.Redo())) return;
  if (known) {
    try {
      index_.Reserve(index_.EditNeeded(model_.bytes(), e.pos, out, in, kEditBudget));
    } catch (...) {
      // The step goes the other way again, so text and lines agree.
      try {
        back ? model_.Redo() : model_.Undo();
      } catch (...) {
      }
      throw;
    }
    index_.ApplyEdit(model_.bytes(), e.pos, out, in, kEditBudget);
    back ? --extents_done_ : ++extents_done_;
  } else {
    Relayout();
  }
  extents_open_ = false;
  AfterEdit();
  if (QAccessible::isActive()) {
    QAccessibleTextUpdateEvent updated(this, static_cast<int>(e.pos), QString(), QString());
    QAccessible::updateAccessibility(&updated);
  }
}

void AnsiMemo::DeleteSelection() {
  if (model_.HasSelection()) ReplaceSelection({}, EditKind::kOther);
}

void AnsiMemo::DeleteBackward(bool word) {
  if (model_.HasSelection()) return DeleteSelection();
  const std::size_t caret = model_.caret();
  const std::size_t from =
      word ? text::PreviousWordStart(model_.bytes(), caret) : PreviousCaretPos(caret);
  if (from < caret) {
    Replace(from, caret - from, {}, word ? EditKind::kOther : EditKind::kDeleteBackward);
  }
}

void AnsiMemo::DeleteForward(bool word) {
  if (model_.HasSelection()) return DeleteSelection();
  const std::size_t caret = model_.caret();
  const std::size_t to =
      word ? Snap(text::NextWordStart(model_.bytes(), caret)) : NextCaretPos(caret);
  if (to > caret)
    Replace(caret, to - caret, {}, word ? EditKind::kOther : EditKind::kDeleteForward);
}

// ---- Caret and selection

std::size_t AnsiMemo::Snap(std::size_t pos) const {
  const text::GapBuffer &b = model_.bytes();
  pos = std::min(pos, b.size());
  if (pos > 0 && pos < b.size() && b[pos - 1] == '\r' && b[pos] == '\n') return pos - 1;
  return pos;
}

std::size_t AnsiMemo::NextCaretPos(std::size_t pos) const {
  const text::GapBuffer &b = model_.bytes();
  if (pos >= b.size()) return b.size();
  if (b[pos] == '\r' && pos + 1 < b.size() && b[pos + 1] == '\n') return pos + 2;
  return pos + 1;
}

std::size_t AnsiMemo::PreviousCaretPos(std::size_t pos) const {
  const text::GapBuffer &b = model_.bytes();
  if (pos == 0) return 0;
  if (pos >= 2 && b[pos - 2] == '\r' && b[pos - 1] == '\n') return pos - 2;
  return pos - 1;
}

void AnsiMemo::setCursorPosition(int pos, bool keep_anchor) {
  MoveTo(static_cast<std::size_t>(std::max(pos, 0)), keep_anchor);
}

void AnsiMemo::MoveTo(std::size_t pos, bool keep_anchor) {
  const bool had = model_.HasSelection();
  model_.MoveCaret(Snap(pos), keep_anchor);
  extents_open_ = false;
  desired_x_ = -1;
  AfterMove(had || model_.HasSelection());
}

void AnsiMemo::Select(std::size_t anchor, std::size_t caret) {
  model_.Select(Snap(anchor), Snap(caret));
  extents_open_ = false;
  desired_x_ = -1;
  AfterMove(true);
}

void AnsiMemo::selectAll() {
  Select(0, model_.size());
  SetPrimarySelection();
}

void AnsiMemo::AfterMove(bool selection_changed) {
  EnsureCaretVisible();
  RestartBlink();
  viewport()->update();
  emit cursorPositionChanged();
  if (selection_changed) emit selectionChanged();
  if (QAccessible::isActive()) {
    if (selection_changed) {
      QAccessibleTextSelectionEvent event(this, static_cast<int>(model_.SelectionStart()),
                                          static_cast<int>(model_.SelectionEnd()));
      event.setCursorPosition(cursorPosition());
      QAccessible::updateAccessibility(&event);
    } else {
      QAccessibleTextCursorEvent event(this, cursorPosition());
      QAccessible::updateAccessibility(&event);
    }
  }
}

std::size_t AnsiMemo::VerticalMove(std::size_t lines, bool down) {
  const text::GapBuffer &b = model_.bytes();
  const std::size_t line = index_.LineOf(model_.caret());
  const std::size_t count = index_.LineCount();
  if (desired_x_ < 0) desired_x_ = index_.XOf(b, model_.caret());
  if (down) {
    if (line + 1 >= count) return model_.size();
    return index_.PositionAt(b, std::min(line + lines, count - 1), desired_x_);
  }
  if (line == 0) return 0;
  return index_.PositionAt(b, line >= lines ? line - lines : 0, desired_x_);
}

bool AnsiMemo::HandleCommand(QKeyEvent *e) {
  using K = QKeySequence;
  const text::GapBuffer &b = model_.bytes();
  const std::size_t caret = model_.caret();
  if (e->matches(K::Undo)) {
    undo();
  } else if (e->matches(K::Redo)) {
    redo();
  } else if (e->matches(K::Copy)) {
    copy();
  } else if (e->matches(K::Cut)) {
    cut();
  } else if (e->matches(K::Paste)) {
    paste();
  } else if (e->matches(K::SelectAll)) {
    selectAll();
  } else if (e->matches(K::InsertParagraphSeparator) || e->matches(K::InsertLineSeparator)) {
    // Every Enter is the one line break there is: CR LF.
    ReplaceSelection("\r\n", EditKind::kTyping);
  } else if (e->matches(K::DeleteStartOfWord)) {
    DeleteBackward(true);
  } else if (e->matches(K::DeleteEndOfWord)) {
    DeleteForward(true);
  } else if (e->matches(K::Delete)) {
    DeleteForward(false);
  } else if (e->matches(K::Backspace) ||
             (e->key() == Qt::Key_Backspace && !(e->modifiers() & ~Qt::ShiftModifier))) {
    DeleteBackward(false);
  } else if (e->matches(K::MoveToNextChar) || e->matches(K::SelectNextChar)) {
    const bool select = e->matches(K::SelectNextChar);
    // Without Shift, a selection collapses to its end.
    MoveTo(!select && model_.HasSelection() ? model_.SelectionEnd() : NextCaretPos(caret), select);
  } else if (e->matches(K::MoveToPreviousChar) || e->matches(K::SelectPreviousChar)) {
    const bool select = e->matches(K::SelectPreviousChar);
    MoveTo(!select && model_.HasSelection() ? model_.SelectionStart() : PreviousCaretPos(caret),
           select);
  } else if (e->matches(K::MoveToNextWord) || e->matches(K::SelectNextWord)) {
    MoveTo(Snap(text::NextWordStart(b, caret)), e->matches(K::SelectNextWord));
  } else if (e->matches(K::MoveToPreviousWord) || e->matches(K::SelectPreviousWord)) {
    MoveTo(text::PreviousWordStart(b, caret), e->matches(K::SelectPreviousWord));
  } else if (e->matches(K::MoveToNextLine) || e->matches(K::SelectNextLine) ||
             e->matches(K::MoveToPreviousLine) || e->matches(K::SelectPreviousLine)) {
    const bool down = e->matches(K::MoveToNextLine) || e->matches(K::SelectNextLine);
    const bool select = e->matches(K::SelectNextLine) || e->matches(K::SelectPreviousLine);
    const std::size_t to = VerticalMove(1, down);
    const std::int64_t x = desired_x_;
    MoveTo(to, select);
    desired_x_ = x;
  } else if (e->matches(K::MoveToNextPage) || e->matches(K::SelectNextPage) ||
             e->matches(K::MoveToPreviousPage) || e->matches(K::SelectPreviousPage)) {
    const bool down = e->matches(K::MoveToNextPage) || e->matches(K::SelectNextPage);
    const bool select = e->matches(K::SelectNextPage) || e->matches(K::SelectPreviousPage);
    const std::size_t page = VisibleLines();
    const std::size_t to = VerticalMove(page, down);
    const std::int64_t x = desired_x_;
    // The view moves by the page too, so the caret keeps its row.
    QScrollBar *bar = verticalScrollBar();
    const int step = static_cast<int>(std::min<std::size_t>(page, INT_MAX / 2));
    bar->setValue(down ? bar->value() + std::min(step, bar->maximum() - bar->value())
                       : std::max(0, bar->value() - step));
    MoveTo(to, select);
    desired_x_ = x;
  } else if (e->matches(K::MoveToStartOfLine) || e->matches(K::SelectStartOfLine)) {
    MoveTo(index_.LineStart(index_.LineOf(caret)), e->matches(K::SelectStartOfLine));
  } else if (e->matches(K::MoveToEndOfLine) || e->matches(K::SelectEndOfLine)) {
    MoveTo(index_.LastCaretPos(b, index_.LineOf(caret)), e->matches(K::SelectEndOfLine));
  } else if (e->matches(K::MoveToStartOfDocument) || e->matches(K::SelectStartOfDocument)) {
    MoveTo(0, e->matches(K::SelectStartOfDocument));
  } else if (e->matches(K::MoveToEndOfDocument) || e->matches(K::SelectEndOfDocument)) {
    MoveTo(model_.size(), e->matches(K::SelectEndOfDocument));
  } else {
    return false;
  }
  if (e->matches(K::SelectNextChar) || e->matches(K::SelectPreviousChar) ||
      e->matches(K::SelectNextWord) || e->matches(K::SelectPreviousWord) ||
      e->matches(K::SelectNextLine) || e->matches(K::SelectPreviousLine) ||
      e->matches(K::SelectNextPage) || e->matches(K::SelectPreviousPage) ||
      e->matches(K::SelectStartOfLine) || e->matches(K::SelectEndOfLine) ||
      e->matches(K::SelectStartOfDocument) || e->matches(K::SelectEndOfDocument)) {
    SetPrimarySelection();
  }
  return true;
}

bool AnsiMemo::event(QEvent *event) {
  if (event->type() == QEvent::ShortcutOverride) {
    auto *key = static_cast<QKeyEvent *>(event);
    bool own = IsTypedText(key);
    for (const QKeySequence::StandardKey k : kOwnKeys) own = own || key->matches(k);
    if (own) {
      key->accept();
      return true;
    }
  }
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
      // Drops land on the view; one handed to the field itself is meant
      // for it too.
      return viewportEvent(event);
    default:
      return QAbstractScrollArea::event(event);
  }
}

void AnsiMemo::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
    // Tab never types: it leaves the field.
    if (!(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      focusNextPrevChild(event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier));
      event->accept();
      return;
    }
  }
  if (HandleCommand(event)) {
    event->accept();
    return;
  }
  if (IsTypedText(event)) {
    const QByteArray bytes = cp1251::HeldBytes(event->text());
    if (!bytes.isEmpty()) {
      ReplaceSelection(std::string_view(bytes.constData(), bytes.size()), EditKind::kTyping);
    }
    event->accept();
    return;
  }
  event->ignore();
}

// ---- Input methods

void AnsiMemo::inputMethodEvent(QInputMethodEvent *event) {
  const QByteArray bytes = ForeignBytes(event->commitString());
  if (!bytes.isEmpty() || event->replacementLength() > 0) {
    std::size_t from = model_.SelectionStart(), to = model_.SelectionEnd();
    if (!model_.HasSelection() && (event->replacementLength() > 0 || event->replacementStart())) {
      const auto start = static_cast<long long>(model_.caret()) + event->replacementStart();
      from = static_cast<std::size_t>(
          std::clamp<long long>(start, 0, static_cast<long long>(model_.size())));
      to = std::min(model_.size(), from + static_cast<std::size_t>(event->replacementLength()));
    }
    Replace(from, to - from, std::string_view(bytes.constData(), bytes.size()), EditKind::kOther);
  }
  preedit_ = event->preeditString();
  viewport()->update();
  event->accept();
}

QVariant AnsiMemo::inputMethodQuery(Qt::InputMethodQuery query) const {
  const text::GapBuffer &b = model_.bytes();
  const std::size_t line = index_.LineOf(model_.caret());
  const std::size_t start = index_.LineStart(line);
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImHints:
      return static_cast<int>(Qt::ImhMultiLine);
    case Qt::ImCursorRectangle:
      return CaretRect().translated(viewport()->pos());
    case Qt::ImFont:
      return font();
    case Qt::ImCursorPosition:
      return static_cast<int>(model_.caret() - start);
    case Qt::ImAnchorPosition:
      return static_cast<int>(std::clamp(model_.anchor(), start, index_.DrawnEnd(b, line)) - start);
    case Qt::ImAbsolutePosition:
      return static_cast<int>(model_.caret());
    case Qt::ImSurroundingText:
      // The caret's line only: the whole text may be megabytes.
      return DecodeRange(b, start, index_.DrawnEnd(b, line) - start);
    case Qt::ImCurrentSelection:
      return cp1251::Decode(model_.SelectedText());
    case Qt::ImMaximumTextLength:
      return QVariant();
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

// ---- Layout

int AnsiMemo::LineHeight() const { return std::max(1, glyphs_->LineHeight()); }

std::int64_t AnsiMemo::WrapWidth() const {
  // One pixel stays free for the caret behind a full line.
  return std::int64_t{std::max(0, viewport()->width() - 2 * kMargin - 1)} * text::kAdvanceUnit;
}

std::size_t AnsiMemo::FirstVisibleLine() const {
  return static_cast<std::size_t>(std::max(0, verticalScrollBar()->value()));
}

std::size_t AnsiMemo::VisibleLines() const {
  return static_cast<std::size_t>(std::max(1, (viewport()->height() - kMargin) / LineHeight()));
}

int AnsiMemo::LineTop(std::size_t line) const {
  const long long row = static_cast<long long>(line) - static_cast<long long>(FirstVisibleLine());
  return static_cast<int>(
      std::clamp<long long>(kMargin + row * LineHeight(), INT_MIN / 2, INT_MAX / 2));
}

void AnsiMemo::Relayout() {
  const std::size_t top = index_.LineStart(std::min(FirstVisibleLine(), index_.LineCount() - 1));
  index_.Rebuild(model_.bytes(), glyphs_->Advances(), WrapWidth());
  UpdateScrollRange();
  verticalScrollBar()->setValue(static_cast<int>(index_.LineOf(top)));
  viewport()->update();
}

void AnsiMemo::UpdateScrollRange() noexcept {
  const std::size_t count = index_.LineCount(), page = VisibleLines();
  const std::size_t top = count > page ? count - page : 0;
  QScrollBar *bar = verticalScrollBar();
  bar->setPageStep(static_cast<int>(std::min<std::size_t>(page, INT_MAX)));
  bar->setRange(0, static_cast<int>(std::min<std::size_t>(top, INT_MAX)));
}

void AnsiMemo::EnsureCaretVisible() noexcept {
  const std::size_t line = index_.LineOf(model_.caret());
  const std::size_t first = FirstVisibleLine(), page = VisibleLines();
  if (line < first) {
    verticalScrollBar()->setValue(static_cast<int>(line));
  } else if (line >= first + page) {
    verticalScrollBar()->setValue(static_cast<int>(line - page + 1));
  }
}

std::size_t AnsiMemo::HitTest(QPoint pos) const {
  const int lh = LineHeight();
  // Above the view (a drag leaving it) is the line above; the margin at
  // the top is the first line's.
  const int dy = pos.y() - kMargin;
  const long long row = pos.y() >= 0 ? std::max(dy, 0) / lh : -((-pos.y() + lh - 1) / lh);
  const long long line = std::clamp<long long>(static_cast<long long>(FirstVisibleLine()) + row, 0,
                                               static_cast<long long>(index_.LineCount()) - 1);
  const std::int64_t x = std::int64_t{pos.x() - kMargin} * text::kAdvanceUnit;
  return index_.PositionAt(model_.bytes(), static_cast<std::size_t>(line), x);
}

QRect AnsiMemo::CaretRect() const {
  const std::size_t line = index_.LineOf(model_.caret());
  const std::size_t first = FirstVisibleLine();
  if (line < first || line > first + VisibleLines()) return QRect();
  qreal x = kMargin + Px(index_.XOf(model_.bytes(), model_.caret()));
  if (!preedit_.isEmpty()) x += QFontMetricsF(font()).horizontalAdvance(preedit_);
  return QRect(static_cast<int>(std::floor(x)), LineTop(line), 1, LineHeight());
}

void AnsiMemo::resizeEvent(QResizeEvent *event) {
  QAbstractScrollArea::resizeEvent(event);
  if (WrapWidth() != index_.width()) {
    Relayout();
  } else {
    UpdateScrollRange();
  }
}

void AnsiMemo::changeEvent(QEvent *event) {
  QAbstractScrollArea::changeEvent(event);
  switch (event->type()) {
    case QEvent::FontChange:
      glyphs_ = std::make_unique<ByteGlyphs>(font());
      Relayout();
      break;
    case QEvent::PaletteChange:
    case QEvent::ActivationChange:
    case QEvent::EnabledChange:
      viewport()->update();
      break;
    default:
      break;
  }
}

void AnsiMemo::scrollContentsBy(int, int) { viewport()->update(); }

// ---- Painting

bool AnsiMemo::SelectionShown() const { return hasFocus() && isActiveWindow(); }

void AnsiMemo::DrawRange(QPainter &painter, qreal x, qreal baseline, std::size_t from,
                         std::size_t to) const {
  if (to <= from) return;
  const auto [first, second] = model_.bytes().Spans(from, to - from);
  glyphs_->Draw(painter, x, baseline, first);
  if (!second.empty()) {
    glyphs_->Draw(painter, x + Px(text::WidthOf(glyphs_->Advances(), first)), baseline, second);
  }
}

void AnsiMemo::paintEvent(QPaintEvent *event) {
  QPainter painter(viewport());
  const QPalette &pal = palette();
  const text::GapBuffer &b = model_.bytes();
  const text::AdvanceTable &adv = glyphs_->Advances();
  const int lh = LineHeight();
  const QRect area = event->rect();
  const std::size_t first = FirstVisibleLine(), count = index_.LineCount();
  const bool selection = SelectionShown() && model_.HasSelection();
  const std::size_t ss = model_.SelectionStart(), se = model_.SelectionEnd();
  const std::int64_t right = std::int64_t{viewport()->width()} * text::kAdvanceUnit;

  const int from_row = std::max(0, (area.top() - kMargin) / lh);
  const int to_row = std::max(0, (area.bottom() - kMargin) / lh);
  for (int row = from_row; row <= to_row; ++row) {
    const std::size_t line = first + static_cast<std::size_t>(row);
    if (line >= count) break;
    const int top = LineTop(line);
    const qreal baseline = top + glyphs_->Ascent();
    const std::size_t start = index_.LineStart(line), drawn = index_.DrawnEnd(b, line);
    // Spaces hanging past the edge are not drawn: a line may hold many.
    std::size_t end = start;
    std::int64_t width = 0;
    while (end < drawn && width <= right) width += adv[b.At(end++)];
    if (selection && se > start && ss < index_.LineEnd(line)) {
      const std::size_t a = std::clamp(ss, start, end), z = std::clamp(se, start, end);
      const auto [p1, p2] = b.Spans(start, a - start);
      const qreal xa = kMargin + Px(text::WidthOf(adv, p1) + text::WidthOf(adv, p2));
      const auto [q1, q2] = b.Spans(a, z - a);
      qreal xz = xa + Px(text::WidthOf(adv, q1) + text::WidthOf(adv, q2));
      // A selected line break shows as a space's width of highlight.
      if (se > drawn && drawn < index_.LineEnd(line)) xz += Px(adv[' ']);
      painter.fillRect(QRectF(xa, top, xz - xa, lh), pal.brush(QPalette::Highlight));
      painter.setPen(pal.color(QPalette::Text));
      DrawRange(painter, kMargin, baseline, start, a);
      painter.setPen(pal.color(QPalette::HighlightedText));
      DrawRange(painter, xa, baseline, a, z);
      painter.setPen(pal.color(QPalette::Text));
      const auto [r1, r2] = b.Spans(a, z - a);
      DrawRange(painter, xa + Px(text::WidthOf(adv, r1) + text::WidthOf(adv, r2)), baseline, z,
                end);
    } else {
      painter.setPen(pal.color(QPalette::Text));
      DrawRange(painter, kMargin, baseline, start, end);
    }
  }

  if (hasFocus() && !preedit_.isEmpty()) {
    const std::size_t line = index_.LineOf(model_.caret());
    const qreal x = kMargin + Px(index_.XOf(b, model_.caret()));
    QFont underlined = font();
    underlined.setUnderline(true);
    painter.setFont(underlined);
    painter.setPen(pal.color(QPalette::Text));
    painter.drawText(QPointF(x, LineTop(line) + glyphs_->Ascent()), preedit_);
  }
  if (hasFocus() && caret_shown_) {
    const QRect caret = CaretRect();
    if (!caret.isNull() && caret.intersects(area)) painter.fillRect(caret, pal.text());
  }
  if (drop_pos_ != kNowhere && drop_pos_ <= model_.size()) {
    const std::size_t line = index_.LineOf(drop_pos_);
    const qreal x = kMargin + Px(index_.XOf(b, drop_pos_));
    painter.fillRect(QRectF(std::floor(x), LineTop(line), 1, lh), pal.text());
  }
}

// ---- The caret's blinking

void AnsiMemo::RestartBlink() {
  caret_shown_ = true;
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  if (hasFocus() && flash > 0) {
    blink_.start(flash / 2, this);
  } else {
    blink_.stop();
  }
}

void AnsiMemo::timerEvent(QTimerEvent *event) {
  if (event->timerId() == blink_.timerId()) {
    caret_shown_ = !caret_shown_;
    // Only the caret's own pixels change.
    viewport()->update(CaretRect().adjusted(-1, 0, 1, 0));
  } else if (event->timerId() == autoscroll_.timerId()) {
    // The mouse rests outside the view: the selection follows as it scrolls.
    const QPoint at = drag_point_;
    QScrollBar *bar = verticalScrollBar();
    if (at.y() < 0) {
      bar->setValue(bar->value() - 1);
    } else if (at.y() > viewport()->height()) {
      bar->setValue(bar->value() + 1);
    } else {
      autoscroll_.stop();
    }
    MoveTo(HitTest(at), true);
  } else if (event->timerId() == rewrap_.timerId()) {
    // What an edit left to re-wrap, a budget at a time; lines above the
    // view do not move it.
    if (index_.Pending()) {
      const std::size_t top = index_.LineStart(FirstVisibleLine());
      index_.Reserve(index_.ContinueNeeded(model_.bytes(), kIdleBudget));
      index_.ApplyContinue(model_.bytes(), kIdleBudget);
      UpdateScrollRange();
      verticalScrollBar()->setValue(static_cast<int>(index_.LineOf(top)));
      viewport()->update();
    }
    if (!index_.Pending()) rewrap_.stop();
  } else if (event->timerId() == triple_click_.timerId()) {
    triple_click_.stop();
  } else {
    QAbstractScrollArea::timerEvent(event);
  }
}

void AnsiMemo::focusInEvent(QFocusEvent *event) {
  QAbstractScrollArea::focusInEvent(event);
  RestartBlink();
  viewport()->update();
}

void AnsiMemo::focusOutEvent(QFocusEvent *event) {
  QAbstractScrollArea::focusOutEvent(event);
  blink_.stop();
  viewport()->update();
}

// ---- Mouse

void AnsiMemo::mousePressEvent(QMouseEvent *event) {
  const QPoint at = event->position().toPoint();
  if (event->button() == Qt::LeftButton) {
    if (triple_click_.isActive() &&
        (at - triple_click_point_).manhattanLength() < QApplication::startDragDistance()) {
      triple_click_.stop();
      const std::size_t line = index_.LineOf(HitTest(at));
      Select(index_.LineStart(line), index_.LineEnd(line));
      SetPrimarySelection();
      return;
    }
    const std::size_t pos = HitTest(at);
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if (!shift && model_.HasSelection() && pos >= model_.SelectionStart() &&
        pos < model_.SelectionEnd()) {
      // Perhaps the start of a drag of the selection.
      maybe_drag_ = true;
      press_point_ = at;
      return;
    }
    MoveTo(pos, shift);
    selecting_ = true;
  } else if (event->button() == Qt::MiddleButton &&
             QGuiApplication::clipboard()->supportsSelection()) {
    MoveTo(HitTest(at), false);
    PasteFrom(QClipboard::Selection);
  }
}

void AnsiMemo::mouseMoveEvent(QMouseEvent *event) {
  const QPoint at = event->position().toPoint();
  if (maybe_drag_) {
    if ((at - press_point_).manhattanLength() < QApplication::startDragDistance()) return;
    maybe_drag_ = false;
    const std::size_t ss = model_.SelectionStart(), se = model_.SelectionEnd();
    auto *drag = new QDrag(this);
    drag->setMimeData(MimeForSelection());
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    // A move onto this field is done by the drop itself.
    QObject *target = drag->target();
    if (action == Qt::MoveAction && target != this && target != viewport() &&
        model_.SelectionStart() == ss && model_.SelectionEnd() == se) {
      DeleteSelection();
    }
    return;
  }
  if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return;
  drag_point_ = at;
  MoveTo(HitTest(at), true);
  if (at.y() < 0 || at.y() > viewport()->height()) {
    if (!autoscroll_.isActive()) autoscroll_.start(50, this);
  } else {
    autoscroll_.stop();
  }
}

void AnsiMemo::mouseReleaseEvent(QMouseEvent *event) {
  if (maybe_drag_) {
    maybe_drag_ = false;
    MoveTo(HitTest(event->position().toPoint()), false);
  }
  if (selecting_) {
    selecting_ = false;
    autoscroll_.stop();
    SetPrimarySelection();
  }
}

void AnsiMemo::mouseDoubleClickEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint at = event->position().toPoint();
  const auto [first, last] = text::WordAt(model_.bytes(), HitTest(at));
  Select(first, last);
  SetPrimarySelection();
  selecting_ = false;
  triple_click_point_ = at;
  triple_click_.start(QGuiApplication::styleHints()->mouseDoubleClickInterval(), this);
}

// ---- Clipboard, context menu, drag and drop

QMimeData *AnsiMemo::MimeForSelection() const {
  const QByteArray bytes = SelectedBytes();
  auto *data = new QMimeData;
  data->setText(cp1251::Decode(std::string_view(bytes.constData(), bytes.size())));
  data->setData(QString::fromLatin1(kBytesMimeType), bytes);
  return data;
}

bool AnsiMemo::CanInsert(const QMimeData *source) {
  return source && (source->hasFormat(QString::fromLatin1(kBytesMimeType)) || source->hasText());
}

QByteArray AnsiMemo::BytesFrom(const QMimeData *source) {
  if (source->hasFormat(QString::fromLatin1(kBytesMimeType))) {
    QByteArray bytes = source->data(QString::fromLatin1(kBytesMimeType));
    bytes.removeIf([](char c) { return c == '\0'; });
    if (!bytes.isEmpty()) return bytes;
  }
  return ForeignBytes(source->text());
}

void AnsiMemo::InsertFromMime(const QMimeData *source) {
  if (!CanInsert(source)) return;
  const QByteArray bytes = BytesFrom(source);
  // Nothing came: a clipboard owner that did not answer in time, or that
  // announced text and sent none. That is no edit of the user's, so the
  // selection stays.
  if (bytes.isEmpty()) return;
  ReplaceSelection(std::string_view(bytes.constData(), bytes.size()), EditKind::kOther);
}

void AnsiMemo::PasteFrom(QClipboard::Mode mode) {
  InsertFromMime(QGuiApplication::clipboard()->mimeData(mode));
}

void AnsiMemo::copy() {
  if (model_.HasSelection()) QGuiApplication::clipboard()->setMimeData(MimeForSelection());
}

void AnsiMemo::cut() {
  if (!model_.HasSelection()) return;
  copy();
  DeleteSelection();
}

void AnsiMemo::paste() { PasteFrom(QClipboard::Clipboard); }

void AnsiMemo::SetPrimarySelection() {
  QClipboard *clipboard = QGuiApplication::clipboard();
  if (model_.HasSelection() && clipboard->supportsSelection()) {
    clipboard->setMimeData(MimeForSelection(), QClipboard::Selection);
  }
}

QMenu *AnsiMemo::createStandardContextMenu() {
  // As the toolkit's own text fields build it, in its words.
  auto *menu = new QMenu(this);
  constexpr char kWords[] = "QWidgetTextControl";
  const bool selected = model_.HasSelection();
  connect(AddMenuAction(menu, kWords, "&Undo", QKeySequence::Undo, "edit-undo", model_.CanUndo()),
          &QAction::triggered, this, &AnsiMemo::undo);
  connect(AddMenuAction(menu, kWords, "&Redo", QKeySequence::Redo, "edit-redo", model_.CanRedo()),
          &QAction::triggered, this, &AnsiMemo::redo);
  menu->addSeparator();
  connect(AddMenuAction(menu, kWords, "Cu&t", QKeySequence::Cut, "edit-cut", selected),
          &QAction::triggered, this, &AnsiMemo::cut);
  connect(AddMenuAction(menu, kWords, "&Copy", QKeySequence::Copy, "edit-copy", selected),
          &QAction::triggered, this, &AnsiMemo::copy);
  connect(AddMenuAction(menu, kWords, "&Paste", QKeySequence::Paste, "edit-paste",
                        CanInsert(QGuiApplication::clipboard()->mimeData())),
          &QAction::triggered, this, &AnsiMemo::paste);
  connect(AddMenuAction(menu, kWords, "Delete", QKeySequence::UnknownKey, "edit-delete", selected),
          &QAction::triggered, this, &AnsiMemo::DeleteSelection);
  menu->addSeparator();
  connect(AddMenuAction(menu, kWords, "Select All", QKeySequence::SelectAll, "edit-select-all",
                        model_.size() > 0),
          &QAction::triggered, this, &AnsiMemo::selectAll);
  return menu;
}

void AnsiMemo::contextMenuEvent(QContextMenuEvent *event) {
  QMenu *menu = createStandardContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void AnsiMemo::dragEnterEvent(QDragEnterEvent *event) {
  if (CanInsert(event->mimeData())) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void AnsiMemo::dragMoveEvent(QDragMoveEvent *event) {
  if (!CanInsert(event->mimeData())) {
    event->ignore();
    return;
  }
  drop_pos_ = HitTest(event->position().toPoint());
  viewport()->update();
  event->acceptProposedAction();
}

void AnsiMemo::dragLeaveEvent(QDragLeaveEvent *) {
  drop_pos_ = kNowhere;
  viewport()->update();
}

void AnsiMemo::dropEvent(QDropEvent *event) {
  drop_pos_ = kNowhere;
  viewport()->update();
  const QMimeData *source = event->mimeData();
  if (!CanInsert(source)) {
    event->ignore();
    return;
  }
  std::size_t pos = HitTest(event->position().toPoint());
  const QByteArray bytes = BytesFrom(source);
  const std::string_view view(bytes.constData(), bytes.size());
  const bool own = event->source() == this || event->source() == viewport();
  if (own && event->dropAction() == Qt::MoveAction && model_.HasSelection()) {
    const std::size_t ss = model_.SelectionStart(), se = model_.SelectionEnd();
    if (pos >= ss && pos <= se) {
      // Onto itself: nothing moves.
      event->acceptProposedAction();
      return;
    }
    Replace(ss, se - ss, {}, EditKind::kOther);
    if (pos > se) pos -= se - ss;
    Replace(pos, 0, view, EditKind::kOther);
    event->setDropAction(Qt::MoveAction);
    event->accept();
  } else {
    Replace(pos, 0, view, EditKind::kOther);
    event->acceptProposedAction();
  }
  setFocus(Qt::MouseFocusReason);
}

}  // namespace lettermill
