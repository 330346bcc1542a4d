#include "ansiedit.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionFrame>
#include <QTimerEvent>
#include <algorithm>
#include <array>
#include <cmath>

#include "cp1251.h"
#include "fieldtools.h"
#include "words.h"

namespace lettermill {
namespace {

using EditKind = text::TextModel::EditKind;
using text::kAdvanceUnit;

// The room QLineEdit leaves between the style's contents rectangle and its
// text, which this field keeps so that it looks the same.
constexpr int kHorizontalMargin = 2;
constexpr int kVerticalMargin = 1;
// How often the view scrolls while a selecting mouse is held outside it.
constexpr int kDragScrollInterval = 50;

// What assistive tools see of the field: one line of editable text.
class AnsiEditAccessible : public FieldAccessible {
 public:
  explicit AnsiEditAccessible(AnsiEdit *edit) : FieldAccessible(edit, false) {}

  void setText(QAccessible::Text t, const QString &text) override {
    if (t != QAccessible::Value) {
      QAccessibleWidget::setText(t, text);
      return;
    }
    replaceText(0, characterCount(), text);
  }

  void removeSelection(int index) override {
    if (index == 0) Edit()->deselect();
  }
  void setSelection(int index, int start, int end) override {
    if (index != 0) return;
    start = Clamp(start);
    end = Clamp(end);
    Edit()->setSelection(start, end - start);
  }
  int cursorPosition() const override { return Edit()->cursorPosition(); }
  void setCursorPosition(int position) override { Edit()->setCursorPosition(Clamp(position)); }
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int *start,
                           int *end) const override {
    offset = Clamp(offset);
    const auto [s, e] = RunAt(offset, boundary);
    if (s == 0 || boundary == QAccessible::NoBoundary) return Empty(start, end);
    return Found(RunAt(static_cast<int>(s) - 1, boundary), start, end);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int *start,
                          int *end) const override {
    offset = Clamp(offset);
    const auto [s, e] = RunAt(offset, boundary);
    if (e >= Model().size() || boundary == QAccessible::NoBoundary) return Empty(start, end);
    return Found(RunAt(static_cast<int>(e), boundary), start, end);
  }
  QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int *start,
                       int *end) const override {
    return Found(RunAt(Clamp(offset), boundary), start, end);
  }
  QRect characterRect(int offset) const override {
    if (offset < 0 || static_cast<std::size_t>(offset) >= Model().size()) return {};
    const auto x = Edit()->XOf(static_cast<std::size_t>(offset));
    const auto next = Edit()->XOf(static_cast<std::size_t>(offset) + 1);
    if (!x) return {};
    const QRect caret = Edit()->CursorRect();
    const int right = next ? *next : Edit()->width();
    return QRect(Edit()->mapToGlobal(QPoint(*x, caret.top())),
                 QSize(std::max(1, right - *x), caret.height()));
  }
  int offsetAtPoint(const QPoint &point) const override {
    const QPoint local = Edit()->mapFromGlobal(point);
    if (!Edit()->rect().contains(local)) return -1;
    std::size_t pos = Edit()->PositionAt(local.x());
    const auto x = Edit()->XOf(pos);
    if (pos > 0 && x && *x > local.x()) --pos;
    return pos < Model().size() ? static_cast<int>(pos) : -1;
  }
  void scrollToSubstring(int start, int end) override {
    Edit()->setCursorPosition(Clamp(end));
    Edit()->setCursorPosition(Clamp(start));
  }

  void replaceText(int start, int end, const QString &text) override {
    start = Clamp(start);
    end = std::max(Clamp(end), start);
    Edit()->setSelection(start, end - start);
    Edit()->ReplaceSelection(text);
  }

 private:
  AnsiEdit *Edit() const { return static_cast<AnsiEdit *>(widget()); }
  const text::TextModel &Model() const override { return Edit()->Model(); }

  std::pair<std::size_t, std::size_t> RunAt(int offset, QAccessible::TextBoundaryType b) const {
    const std::size_t size = Model().size();
    const auto pos = static_cast<std::size_t>(offset);
    switch (b) {
      case QAccessible::CharBoundary:
        return pos < size ? std::pair{pos, pos + 1} : std::pair{size, size};
      case QAccessible::WordBoundary:
        return text::WordAt(Model().bytes(), pos);
      default:
        // One line, one sentence, one paragraph: the whole text.
        return {0, size};
    }
  }
  QString Found(std::pair<std::size_t, std::size_t> run, int *start, int *end) const {
    *start = static_cast<int>(run.first);
    *end = static_cast<int>(run.second);
    return DecodeRange(Model().bytes(), run.first, run.second - run.first);
  }
  static QString Empty(int *start, int *end) {
    *start = *end = -1;
    return {};
  }
};

QAccessibleInterface *AccessibleFactory(const QString &, QObject *object) {
  if (auto *edit = qobject_cast<AnsiEdit *>(object)) return new AnsiEditAccessible(edit);
  return nullptr;
}

}  // namespace

AnsiEdit::AnsiEdit(QWidget *parent)
    : QWidget(parent), glyphs_(std::make_unique<ByteGlyphs>(font())) {
  static const bool factory_installed = [] {
    QAccessible::installFactory(AccessibleFactory);
    return true;
  }();
  Q_UNUSED(factory_installed);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed, QSizePolicy::LineEdit));
  setBackgroundRole(QPalette::Base);
  setCursor(Qt::IBeamCursor);
  setAcceptDrops(true);
}

AnsiEdit::~AnsiEdit() = default;

bool AnsiEdit::AssistiveToolsListen() const { return QAccessible::isActive(); }

void AnsiEdit::Tell(QAccessibleEvent *event) { QAccessible::updateAccessibility(event); }

QByteArray AnsiEdit::Text() const { return BytesOf(model_.bytes(), 0, model_.size()); }

void AnsiEdit::SetBytes(std::string_view bytes) {
  const Before before = Snapshot();
  QString removed, inserted;
  const bool told = AssistiveToolsListen();
  if (told) {
    removed = text();
    inserted = cp1251::Decode(bytes);
  }
  model_.SetText(bytes);
  preedit_.clear();
  first_ = 0;
  shift_ = 0;
  if (told) {
    if (!removed.isEmpty()) {
      QAccessibleTextRemoveEvent event(this, 0, removed);
      Tell(&event);
    }
    if (!inserted.isEmpty()) {
      QAccessibleTextInsertEvent event(this, 0, inserted);
      Tell(&event);
    }
  }
  AfterChange(before, true);
}

void AnsiEdit::setText(const QString &text) {
  const QByteArray bytes = cp1251::HeldBytes(text);
  SetBytes(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

QString AnsiEdit::text() const { return DecodeRange(model_.bytes(), 0, model_.size()); }

QString AnsiEdit::selectedText() const {
  return DecodeRange(model_.bytes(), model_.SelectionStart(),
                     model_.SelectionEnd() - model_.SelectionStart());
}

int AnsiEdit::selectionStart() const {
  return model_.HasSelection() ? static_cast<int>(model_.SelectionStart()) : -1;
}

void AnsiEdit::setCursorPosition(int pos) {
  MoveCaret(static_cast<std::size_t>(std::max(pos, 0)), false);
}

void AnsiEdit::setSelection(int start, int length) {
  const Before before = Snapshot();
  const auto s = static_cast<std::size_t>(std::max(start, 0));
  const auto e = static_cast<std::size_t>(std::max(start + length, 0));
  model_.Select(s, e);
  AfterChange(before, false);
}

void AnsiEdit::home(bool mark) { MoveCaret(0, mark); }
void AnsiEdit::end(bool mark) { MoveCaret(model_.size(), mark); }

void AnsiEdit::selectAll() {
  const Before before = Snapshot();
  model_.SelectAll();
  AfterChange(before, false);
}

void AnsiEdit::deselect() {
  const Before before = Snapshot();
  model_.Deselect();
  AfterChange(before, false);
}

void AnsiEdit::copy() const {
  if (!model_.HasSelection()) return;
  QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Clipboard);
}

void AnsiEdit::cut() {
  if (!model_.HasSelection()) return;
  copy();
  del();
}

void AnsiEdit::del() {
  if (model_.HasSelection()) InsertBytes({}, EditKind::kOther);
}

void AnsiEdit::clear() {
  selectAll();
  del();
}

void AnsiEdit::paste() { PasteFrom(QClipboard::Clipboard); }

void AnsiEdit::ReplaceSelection(const QString &text) {
  const QByteArray bytes = Entering(text);
  InsertBytes(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
              EditKind::kOther);
}

// Undo and redo may change the text anywhere; assistive tools are told the
// changed stretch, found by comparing with the text before.
void AnsiEdit::undo() {
  const Before before = Snapshot();
  std::string old;
  if (AssistiveToolsListen()) old = model_.Text();
  if (!model_.Undo()) return;
  if (AssistiveToolsListen()) TellWholeChange(old);
  AfterChange(before, true);
}

void AnsiEdit::redo() {
  const Before before = Snapshot();
  std::string old;
  if (AssistiveToolsListen()) old = model_.Text();
  if (!model_.Redo()) return;
  if (AssistiveToolsListen()) TellWholeChange(old);
  AfterChange(before, true);
}

void AnsiEdit::TellWholeChange(const std::string &old) {
  const text::GapBuffer &now = model_.bytes();
  std::size_t head = 0;
  const std::size_t shorter = std::min(old.size(), now.size());
  while (head < shorter && old[head] == now[head]) ++head;
  std::size_t tail = 0;
  while (tail < shorter - head && old[old.size() - 1 - tail] == now[now.size() - 1 - tail]) ++tail;
  const std::size_t removed = old.size() - head - tail, added = now.size() - head - tail;
  if (removed > 0) {
    QAccessibleTextRemoveEvent event(this, static_cast<int>(head),
                                     cp1251::Decode(std::string_view(old).substr(head, removed)));
    Tell(&event);
  }
  if (added > 0) {
    QAccessibleTextInsertEvent event(this, static_cast<int>(head), DecodeRange(now, head, added));
    Tell(&event);
  }
}

QByteArray AnsiEdit::Entering(const QString &text) {
  QByteArray bytes = cp1251::HeldBytes(text);
  bytes.removeIf([](char c) { return c == '\r' || c == '\n'; });
  return bytes;
}

void AnsiEdit::InsertBytes(std::string_view bytes, EditKind kind) {
  ReplaceBytes(model_.SelectionStart(), model_.SelectionEnd() - model_.SelectionStart(), bytes,
               kind);
}

void AnsiEdit::ReplaceBytes(std::size_t pos, std::size_t n, std::string_view bytes, EditKind kind) {
  pos = std::min(pos, model_.size());
  n = std::min(n, model_.size() - pos);
  if (n == 0 && bytes.empty()) return;
  const Before before = Snapshot();
  // Everything that can run out of memory for assistive tools is made
  // before the model changes.
  const bool told = AssistiveToolsListen();
  QString removed, inserted;
  if (told) {
    removed = DecodeRange(model_.bytes(), pos, n);
    inserted = cp1251::Decode(bytes);
  }
  model_.Replace(pos, n, bytes, kind);
  try {
    if (told) {
      if (!removed.isEmpty()) {
        QAccessibleTextRemoveEvent event(this, static_cast<int>(pos), removed);
        Tell(&event);
      }
      if (!inserted.isEmpty()) {
        QAccessibleTextInsertEvent event(this, static_cast<int>(pos), inserted);
        Tell(&event);
      }
    }
    AfterChange(before, true);
  } catch (...) {
    model_.RevertLastEdit();
    ScrollToCaret();
    update();
    throw;
  }
}

void AnsiEdit::PasteFrom(QClipboard::Mode mode) {
  const QMimeData *data = QGuiApplication::clipboard()->mimeData(mode);
  if (!data || !data->hasText()) return;
  const QByteArray bytes = Entering(data->text());
  // A paste that brings no characters leaves the selection alone.
  if (bytes.isEmpty()) return;
  InsertBytes(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
              EditKind::kOther);
}

void AnsiEdit::MoveCaret(std::size_t pos, bool mark) {
  const Before before = Snapshot();
  model_.MoveCaret(pos, mark);
  AfterChange(before, false);
}

void AnsiEdit::DeleteSelectionOr(std::size_t from, std::size_t to) {
  if (model_.HasSelection()) {
    InsertBytes({}, EditKind::kOther);
  } else if (from < to) {
    ReplaceBytes(from, to - from, {}, EditKind::kOther);
  }
}

void AnsiEdit::SetPrimarySelection() const {
  QClipboard *clipboard = QGuiApplication::clipboard();
  if (!model_.HasSelection() || !clipboard->supportsSelection()) return;
  clipboard->setText(selectedText(), QClipboard::Selection);
}

void AnsiEdit::AfterChange(const Before &before, bool text_changed) {
  ScrollToCaret();
  update();
  caret_shown_ = true;
  if (hasFocus()) StartBlinking();
  const bool caret_moved = before.caret != model_.caret();
  const bool selection_changed = before.caret != model_.caret() || before.anchor != model_.anchor();
  if (AssistiveToolsListen()) {
    const bool had_selection = before.caret != before.anchor;
    if (selection_changed && (model_.HasSelection() || had_selection)) {
      // A selection that went is told as an empty one at the caret.
      QAccessibleTextSelectionEvent event(this, static_cast<int>(model_.SelectionStart()),
                                          static_cast<int>(model_.SelectionEnd()));
      event.setCursorPosition(static_cast<int>(model_.caret()));
      Tell(&event);
    } else if (caret_moved || text_changed) {
      QAccessibleTextCursorEvent event(this, static_cast<int>(model_.caret()));
      Tell(&event);
    }
  }
  if (caret_moved || text_changed || selection_changed) updateMicroFocus();
}

// Layout ------------------------------------------------------------------

void AnsiEdit::InitStyleOption(QStyleOptionFrame *option) const {
  option->initFrom(this);
  option->rect = contentsRect();
  option->lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, option, this);
  option->midLineWidth = 0;
  option->state |= QStyle::State_Sunken;
  option->features = QStyleOptionFrame::None;
}

QRect AnsiEdit::LineRect() const {
  QStyleOptionFrame option;
  InitStyleOption(&option);
  const QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
  const int height = glyphs_->LineHeight();
  const int top = r.y() + (r.height() - height + 1) / 2;
  return QRect(r.x() + kHorizontalMargin, top, r.width() - 2 * kHorizontalMargin, height);
}

std::int64_t AnsiEdit::ViewWidth() const {
  return std::int64_t{std::max(LineRect().width(), 0)} * kAdvanceUnit;
}

std::int64_t AnsiEdit::PreeditWidth(std::size_t upto) const {
  return text::WidthOf(glyphs_->Advances(), std::string_view(preedit_).substr(0, upto));
}

std::int64_t AnsiEdit::Span(std::size_t from, std::size_t to, std::int64_t limit) const {
  std::int64_t width = 0;
  const std::size_t caret = model_.caret();
  if (!preedit_.empty() && from <= caret && caret < to) width += PreeditWidth(preedit_.size());
  for (std::size_t i = from; i < to && width <= limit; ++i) width += Advance(i);
  return width;
}

std::int64_t AnsiEdit::UnitsTo(std::size_t pos, std::int64_t limit) const {
  if (pos >= first_) return Span(first_, pos, limit + shift_) - shift_;
  return -Span(pos, first_, limit) - shift_;
}

void AnsiEdit::AnchorRightAt(std::size_t pos, std::int64_t extra) {
  const std::int64_t width = ViewWidth();
  const std::size_t caret = model_.caret();
  std::int64_t reach = extra;
  std::size_t i = pos;
  while (reach < width && i > 0) {
    if (i == caret && i != pos && !preedit_.empty()) {
      reach += PreeditWidth(preedit_.size());
      if (reach >= width) break;
    }
    --i;
    reach += Advance(i);
  }
  if (reach >= width) {
    first_ = i;
    shift_ = std::min<std::int64_t>(reach - width, i < model_.size() ? Advance(i) : 0);
  } else {
    first_ = 0;
    shift_ = 0;
  }
}

void AnsiEdit::ScrollToCaret() {
  const std::size_t size = model_.size();
  const std::size_t caret = model_.caret();
  const std::int64_t width = ViewWidth();
  first_ = std::min(first_, size);
  shift_ = first_ < size ? std::clamp<std::int64_t>(shift_, 0, Advance(first_)) : 0;
  if (width <= 0) {
    first_ = caret;
    shift_ = 0;
    return;
  }
  const std::int64_t extra = PreeditWidth(preedit_cursor_);
  if (caret < first_ || (caret == first_ && shift_ > 0)) {
    first_ = caret;
    shift_ = 0;
  }
  if (UnitsTo(caret, width) + extra > width) AnchorRightAt(caret, extra);
  // Text shorter than the view after an edit: show as much of it as fits,
  // its end at the right edge.
  if (first_ > 0 || shift_ > 0) {
    const std::int64_t after = caret == size ? PreeditWidth(preedit_.size()) : 0;
    if (UnitsTo(size, width) + after < width) AnchorRightAt(size, after);
  }
}

std::optional<int> AnsiEdit::XOf(std::size_t pos) const {
  const std::int64_t width = ViewWidth();
  if (pos < first_ || pos > model_.size()) return std::nullopt;
  const std::int64_t units = UnitsTo(pos, width + kAdvanceUnit);
  if (units > width + kAdvanceUnit) return std::nullopt;
  return LineRect().x() +
         static_cast<int>(std::floor(static_cast<double>(units) / kAdvanceUnit + 0.5));
}

std::size_t AnsiEdit::PositionAt(int x) const {
  const QRect line = LineRect();
  const std::int64_t width = ViewWidth();
  const std::int64_t target = std::int64_t{x - line.x()} * kAdvanceUnit;
  const std::size_t size = model_.size();
  const std::size_t caret = model_.caret();
  std::int64_t left = -shift_;
  std::size_t i = first_;
  for (; i < size; ++i) {
    if (i == caret && !preedit_.empty()) left += PreeditWidth(preedit_.size());
    const std::int32_t advance = Advance(i);
    if (target < left + advance / 2) return i;
    left += advance;
    if (left > width) return i + 1;
  }
  return size;
}

QRect AnsiEdit::CursorRect() const {
  const QRect line = LineRect();
  const std::int64_t units =
      UnitsTo(model_.caret(), ViewWidth() + kAdvanceUnit) + PreeditWidth(preedit_cursor_);
  const int x =
      line.x() + static_cast<int>(std::floor(static_cast<double>(units) / kAdvanceUnit + 0.5));
  const int w = std::max(1, style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this));
  return QRect(x, line.y(), w, line.height());
}

QSize AnsiEdit::sizeHint() const {
  ensurePolished();
  const QFontMetrics fm(font());
  const int h = std::max(fm.height(), 14) + 2 * kVerticalMargin;
  const int w = fm.horizontalAdvance(u'x') * 17 + 2 * kHorizontalMargin;
  QStyleOptionFrame option;
  InitStyleOption(&option);
  return style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(w, h), this);
}

QSize AnsiEdit::minimumSizeHint() const {
  ensurePolished();
  const QFontMetrics fm(font());
  const int h = fm.height() + std::max(2 * kVerticalMargin, fm.leading());
  const int w = fm.maxWidth() + 2 * kHorizontalMargin;
  QStyleOptionFrame option;
  InitStyleOption(&option);
  return style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(w, h), this);
}

// Painting ----------------------------------------------------------------

void AnsiEdit::paintEvent(QPaintEvent *event) {
  QPainter painter(this);
  QStyleOptionFrame panel;
  InitStyleOption(&panel);
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);

  const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
  painter.setClipRect(contents.intersected(event->rect()));
  const QRect line = LineRect();
  const std::int64_t width = ViewWidth();
  const QPalette &pal = palette();
  const text::GapBuffer &bytes = model_.bytes();
  const std::size_t size = model_.size();
  const std::size_t caret = model_.caret();
  const qreal baseline = line.y() + glyphs_->Ascent();
  // Only the bytes that reach into the area to paint are drawn.
  const std::int64_t paint_left = std::int64_t{event->rect().left() - line.x() - 1} * kAdvanceUnit;
  const std::int64_t paint_right =
      std::int64_t{event->rect().right() + 1 - line.x() + 1} * kAdvanceUnit;
  const std::int64_t right_edge = std::min(width + kAdvanceUnit, paint_right);

  const bool show_selection = hasFocus() && model_.HasSelection();
  const std::size_t sel_start = show_selection ? model_.SelectionStart() : size + 1;
  const std::size_t sel_end = show_selection ? model_.SelectionEnd() : size + 1;
  const std::int64_t preedit_width = PreeditWidth(preedit_.size());

  std::int64_t x = -shift_;
  std::size_t i = first_;
  // Runs of bytes that share their colours, drawn as they are walked.
  while (i < size || (i == caret && !preedit_.empty())) {
    if (x >= right_edge) break;
    if (i == caret && !preedit_.empty()) {
      const qreal left = line.x() + static_cast<qreal>(x) / kAdvanceUnit;
      painter.setPen(pal.color(QPalette::Text));
      glyphs_->Draw(painter, left, baseline, preedit_);
      const qreal right = left + static_cast<qreal>(preedit_width) / kAdvanceUnit;
      painter.drawLine(QPointF(left, baseline + 1.5), QPointF(right, baseline + 1.5));
      x += preedit_width;
      if (i == size) break;
    }
    const bool selected = i >= sel_start && i < sel_end;
    // The run ends at the next colour change, the caret (for the preedit),
    // the end of the text, or the right edge.
    std::size_t end = size;
    if (selected) end = std::min(end, sel_end);
    if (!selected && i < sel_start) end = std::min(end, sel_start);
    if (!preedit_.empty() && caret > i) end = std::min(end, caret);
    // Bytes wholly left of the area to paint are passed, not drawn.
    while (i < end && x + Advance(i) < paint_left) x += Advance(i++);
    const std::size_t run = i;
    const std::int64_t run_x = x;
    while (i < end && x < right_edge) x += Advance(i++);
    if (i == run) continue;
    const qreal left = line.x() + static_cast<qreal>(run_x) / kAdvanceUnit;
    if (selected) {
      const qreal right = line.x() + static_cast<qreal>(x) / kAdvanceUnit;
      painter.fillRect(QRectF(left, line.y(), right - left, line.height()),
                       pal.brush(QPalette::Highlight));
      painter.setPen(pal.color(QPalette::HighlightedText));
    } else {
      painter.setPen(pal.color(QPalette::Text));
    }
    const auto [a, b] = bytes.Spans(run, i - run);
    glyphs_->Draw(painter, left, baseline, a);
    glyphs_->Draw(painter,
                  left + static_cast<qreal>(text::WidthOf(glyphs_->Advances(), a)) / kAdvanceUnit,
                  baseline, b);
  }

  if ((hasFocus() && caret_shown_) || drop_pos_) {
    QRect caret_rect = CursorRect();
    if (drop_pos_) {
      const auto dx = XOf(*drop_pos_);
      if (dx) caret_rect.moveLeft(*dx);
    }
    painter.setClipRect(contents);
    painter.fillRect(caret_rect, pal.brush(QPalette::Text));
  }
}

void AnsiEdit::resizeEvent(QResizeEvent *) { ScrollToCaret(); }

void AnsiEdit::changeEvent(QEvent *event) {
  switch (event->type()) {
    case QEvent::FontChange:
      glyphs_ = std::make_unique<ByteGlyphs>(font());
      updateGeometry();
      ScrollToCaret();
      update();
      break;
    case QEvent::StyleChange:
      updateGeometry();
      ScrollToCaret();
      update();
      break;
    case QEvent::PaletteChange:
    case QEvent::ActivationChange:
    case QEvent::EnabledChange:
      update();
      break;
    default:
      break;
  }
  QWidget::changeEvent(event);
}

// The caret ---------------------------------------------------------------

void AnsiEdit::StartBlinking() {
  caret_shown_ = true;
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  if (flash >= 2) {
    blink_timer_.start(flash / 2, this);
  } else {
    blink_timer_.stop();
  }
}

void AnsiEdit::StopBlinking() {
  blink_timer_.stop();
  caret_shown_ = false;
}

void AnsiEdit::UpdateCaret() { update(CursorRect().adjusted(-1, 0, 1, 0)); }

void AnsiEdit::timerEvent(QTimerEvent *event) {
  if (event->timerId() == blink_timer_.timerId()) {
    caret_shown_ = !caret_shown_;
    UpdateCaret();
  } else if (event->timerId() == scroll_timer_.timerId()) {
    const QRect line = LineRect();
    const std::size_t caret = model_.caret();
    if (mouse_pos_.x() < line.left()) {
      const std::size_t step = 1 + static_cast<std::size_t>(line.left() - mouse_pos_.x()) / 8;
      MoveCaret(caret > step ? caret - step : 0, true);
    } else if (mouse_pos_.x() > line.right()) {
      const std::size_t step = 1 + static_cast<std::size_t>(mouse_pos_.x() - line.right()) / 8;
      MoveCaret(caret + step, true);
    } else {
      scroll_timer_.stop();
    }
  } else if (event->timerId() == triple_click_timer_.timerId()) {
    triple_click_timer_.stop();
  } else {
    QWidget::timerEvent(event);
  }
}

// Focus -------------------------------------------------------------------

void AnsiEdit::focusInEvent(QFocusEvent *event) {
  switch (event->reason()) {
    case Qt::MouseFocusReason:
      // A left click places the caret; any other button (the right one
      // opens the context menu) selects everything, as Tab does.
      if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) selectAll();
      break;
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
    case Qt::OtherFocusReason:
      selectAll();
      break;
    default:
      // Coming back from a pop-up or another window leaves the selection.
      break;
  }
  StartBlinking();
  update();
  QWidget::focusInEvent(event);
}

void AnsiEdit::focusOutEvent(QFocusEvent *event) {
  StopBlinking();
  // The selection stays but is not shown.
  update();
  QWidget::focusOutEvent(event);
}

// Keys --------------------------------------------------------------------

namespace {

// The editing keys this field takes for itself before any shortcut.
constexpr std::array kEditingKeys = {
    QKeySequence::Undo,
    QKeySequence::Redo,
    QKeySequence::SelectAll,
    QKeySequence::Copy,
    QKeySequence::Cut,
    QKeySequence::Paste,
    QKeySequence::Delete,
    QKeySequence::DeleteEndOfWord,
    QKeySequence::DeleteStartOfWord,
    QKeySequence::MoveToNextChar,
    QKeySequence::MoveToPreviousChar,
    QKeySequence::MoveToNextWord,
    QKeySequence::MoveToPreviousWord,
    QKeySequence::MoveToStartOfLine,
    QKeySequence::MoveToEndOfLine,
    QKeySequence::MoveToStartOfBlock,
    QKeySequence::MoveToEndOfBlock,
    QKeySequence::MoveToStartOfDocument,
    QKeySequence::MoveToEndOfDocument,
    QKeySequence::SelectNextChar,
    QKeySequence::SelectPreviousChar,
    QKeySequence::SelectNextWord,
    QKeySequence::SelectPreviousWord,
    QKeySequence::SelectStartOfLine,
    QKeySequence::SelectEndOfLine,
    QKeySequence::SelectStartOfBlock,
    QKeySequence::SelectEndOfBlock,
    QKeySequence::SelectStartOfDocument,
    QKeySequence::SelectEndOfDocument,
};

}  // namespace

bool AnsiEdit::event(QEvent *event) {
  if (event->type() == QEvent::ShortcutOverride) {
    auto *key = static_cast<QKeyEvent *>(event);
    const bool editing =
        std::any_of(kEditingKeys.begin(), kEditingKeys.end(),
                    [key](QKeySequence::StandardKey k) { return key->matches(k); });
    if (editing || IsTypedText(key) || key->key() == Qt::Key_Backspace ||
        (key->key() == Qt::Key_Insert &&
         key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) {
      key->accept();
      return true;
    }
  }
  return QWidget::event(event);
}

void AnsiEdit::keyPressEvent(QKeyEvent *event) {
  using K = QKeySequence;
  const std::size_t caret = model_.caret();
  const std::size_t size = model_.size();
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  const int key = event->key();
  bool selects = false;
  event->accept();
  if (event->matches(K::Undo)) {
    undo();
  } else if (event->matches(K::Redo) ||
             (key == Qt::Key_Z && mods == (Qt::ControlModifier | Qt::ShiftModifier))) {
    redo();
  } else if (event->matches(K::SelectAll)) {
    selectAll();
    selects = true;
  } else if (event->matches(K::Copy) || (key == Qt::Key_Insert && mods == Qt::ControlModifier)) {
    copy();
  } else if (event->matches(K::Cut) || (key == Qt::Key_Delete && mods == Qt::ShiftModifier)) {
    cut();
  } else if (event->matches(K::Paste) || (key == Qt::Key_Insert && mods == Qt::ShiftModifier)) {
    paste();
  } else if (event->matches(K::MoveToNextChar)) {
    MoveCaret(model_.HasSelection() ? model_.SelectionEnd() : caret + 1, false);
  } else if (event->matches(K::MoveToPreviousChar)) {
    MoveCaret(model_.HasSelection() ? model_.SelectionStart() : (caret > 0 ? caret - 1 : 0), false);
  } else if (event->matches(K::SelectNextChar)) {
    MoveCaret(caret + 1, true);
    selects = true;
  } else if (event->matches(K::SelectPreviousChar)) {
    MoveCaret(caret > 0 ? caret - 1 : 0, true);
    selects = true;
  } else if (event->matches(K::MoveToNextWord)) {
    MoveCaret(text::NextWordStart(model_.bytes(), caret), false);
  } else if (event->matches(K::MoveToPreviousWord)) {
    MoveCaret(text::PreviousWordStart(model_.bytes(), caret), false);
  } else if (event->matches(K::SelectNextWord)) {
    MoveCaret(text::NextWordStart(model_.bytes(), caret), true);
    selects = true;
  } else if (event->matches(K::SelectPreviousWord)) {
    MoveCaret(text::PreviousWordStart(model_.bytes(), caret), true);
    selects = true;
  } else if (event->matches(K::MoveToStartOfLine) || event->matches(K::MoveToStartOfBlock) ||
             event->matches(K::MoveToStartOfDocument)) {
    home(false);
  } else if (event->matches(K::MoveToEndOfLine) || event->matches(K::MoveToEndOfBlock) ||
             event->matches(K::MoveToEndOfDocument)) {
    end(false);
  } else if (event->matches(K::SelectStartOfLine) || event->matches(K::SelectStartOfBlock) ||
             event->matches(K::SelectStartOfDocument)) {
    home(true);
    selects = true;
  } else if (event->matches(K::SelectEndOfLine) || event->matches(K::SelectEndOfBlock) ||
             event->matches(K::SelectEndOfDocument)) {
    end(true);
    selects = true;
  } else if (event->matches(K::DeleteEndOfWord)) {
    DeleteSelectionOr(caret, text::NextWordStart(model_.bytes(), caret));
  } else if (event->matches(K::DeleteStartOfWord)) {
    DeleteSelectionOr(text::PreviousWordStart(model_.bytes(), caret), caret);
  } else if (event->matches(K::Delete)) {
    if (model_.HasSelection()) {
      del();
    } else if (caret < size) {
      ReplaceBytes(caret, 1, {}, EditKind::kDeleteForward);
    }
  } else if (key == Qt::Key_Backspace && !(mods & ~Qt::ShiftModifier)) {
    if (model_.HasSelection()) {
      del();
    } else if (caret > 0) {
      ReplaceBytes(caret - 1, 1, {}, EditKind::kDeleteBackward);
    }
  } else if (IsTypedText(event)) {
    const QByteArray bytes = Entering(event->text());
    InsertBytes(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                EditKind::kTyping);
  } else {
    // Enter, Esc and the rest go on to the window, which does nothing
    // with them.
    event->ignore();
    return;
  }
  if (selects) SetPrimarySelection();
}

// Input methods -----------------------------------------------------------

void AnsiEdit::inputMethodEvent(QInputMethodEvent *event) {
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

  const std::size_t caret = model_.caret();
  if (event->replacementLength() > 0 || event->replacementStart() != 0) {
    const long long start = static_cast<long long>(caret) + event->replacementStart();
    const std::size_t from = static_cast<std::size_t>(std::max(start, 0LL));
    ReplaceBytes(from, static_cast<std::size_t>(std::max(event->replacementLength(), 0)),
                 std::string_view(commit.constData(), static_cast<std::size_t>(commit.size())),
                 EditKind::kOther);
  } else if (!commit.isEmpty()) {
    InsertBytes(std::string_view(commit.constData(), static_cast<std::size_t>(commit.size())),
                EditKind::kOther);
  } else if (!preedit.isEmpty() && model_.HasSelection()) {
    // Composing replaces the selection, as typing would.
    del();
  }
  // Nothing below allocates but the preedit's own copy, which is taken
  // before it replaces the old one.
  std::string shown(preedit.constData(), static_cast<std::size_t>(preedit.size()));
  preedit_.swap(shown);
  preedit_cursor_ = preedit_cursor;
  if (selection) {
    const Before before = Snapshot();
    model_.Select(selection->first, selection->second);
    AfterChange(before, false);
  }
  ScrollToCaret();
  update();
  updateMicroFocus();
  event->accept();
}

QVariant AnsiEdit::inputMethodQuery(Qt::InputMethodQuery query) const {
  const std::size_t caret = model_.caret();
  const std::size_t size = model_.size();
  // The input method sees a stretch around the caret, never the whole text.
  const std::size_t from = caret > kSurroundingReach ? caret - kSurroundingReach : 0;
  const std::size_t to = std::min(size, caret + kSurroundingReach);
  const std::size_t anchor = std::clamp(model_.anchor(), from, to);
  switch (query) {
    case Qt::ImEnabled:
      return isEnabled();
    case Qt::ImCursorRectangle:
      return CursorRect();
    case Qt::ImAnchorRectangle: {
      QRect r = CursorRect();
      if (const auto x = XOf(model_.anchor())) r.moveLeft(*x);
      return r;
    }
    case Qt::ImFont:
      return font();
    case Qt::ImCursorPosition:
      return static_cast<int>(caret - from);
    case Qt::ImAnchorPosition:
      return static_cast<int>(anchor - from);
    case Qt::ImSurroundingText:
      return DecodeRange(model_.bytes(), from, to - from);
    case Qt::ImCurrentSelection: {
      const std::size_t s = std::clamp(model_.SelectionStart(), from, to);
      const std::size_t e = std::clamp(model_.SelectionEnd(), from, to);
      return DecodeRange(model_.bytes(), s, e - s);
    }
    case Qt::ImTextBeforeCursor:
      return DecodeRange(model_.bytes(), from, caret - from);
    case Qt::ImTextAfterCursor:
      return DecodeRange(model_.bytes(), caret, to - caret);
    case Qt::ImAbsolutePosition:
      return static_cast<qlonglong>(caret);
    case Qt::ImMaximumTextLength:
      return QVariant();  // no limit
    case Qt::ImHints:
      return static_cast<int>(inputMethodHints());
    case Qt::ImReadOnly:
      return false;
    default:
      return QWidget::inputMethodQuery(query);
  }
}

// Mouse -------------------------------------------------------------------

void AnsiEdit::mousePressEvent(QMouseEvent *event) {
  // Other buttons act on release (the middle one) or open the menu.
  if (event->button() != Qt::LeftButton) return;
  const QPoint pos = event->position().toPoint();
  mouse_pos_ = press_pos_ = pos;
  if (triple_click_timer_.isActive() &&
      (pos - triple_click_pos_).manhattanLength() < QApplication::startDragDistance()) {
    triple_click_timer_.stop();
    selectAll();
    SetPrimarySelection();
    return;
  }
  const std::size_t at = PositionAt(pos.x());
  if (event->modifiers() & Qt::ShiftModifier) {
    MoveCaret(at, true);
    selecting_ = true;
  } else if (model_.HasSelection() && at >= model_.SelectionStart() && at < model_.SelectionEnd() &&
             hasFocus()) {
    // Maybe the start of dragging the selection away.
    drag_pending_ = true;
  } else {
    MoveCaret(at, false);
    selecting_ = true;
  }
}

void AnsiEdit::mouseMoveEvent(QMouseEvent *event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const QPoint pos = event->position().toPoint();
  mouse_pos_ = pos;
  if (drag_pending_) {
    if ((pos - press_pos_).manhattanLength() >= QApplication::startDragDistance()) {
      drag_pending_ = false;
      StartDrag();
    }
    return;
  }
  if (!selecting_) return;
  const QRect line = LineRect();
  if (pos.x() < line.left() || pos.x() > line.right()) {
    if (!scroll_timer_.isActive()) scroll_timer_.start(kDragScrollInterval, this);
  } else {
    scroll_timer_.stop();
  }
  const std::size_t at = PositionAt(pos.x());
  if (word_selecting_) {
    const auto [s, e] = text::WordAt(model_.bytes(), at);
    const Before before = Snapshot();
    if (at < word_anchor_begin_) {
      model_.Select(word_anchor_end_, s);
    } else {
      model_.Select(word_anchor_begin_, std::max(e, word_anchor_end_));
    }
    AfterChange(before, false);
  } else {
    MoveCaret(at, true);
  }
}

void AnsiEdit::mouseReleaseEvent(QMouseEvent *event) {
  const QPoint pos = event->position().toPoint();
  if (event->button() == Qt::MiddleButton) {
    // The X11 selection, pasted where the middle button is let go.
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) return;
    const QMimeData *data = clipboard->mimeData(QClipboard::Selection);
    if (!data || !data->hasText()) return;
    const QByteArray bytes = Entering(data->text());
    if (bytes.isEmpty()) return;
    ReplaceBytes(PositionAt(pos.x()), 0,
                 std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                 EditKind::kOther);
    event->accept();
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  scroll_timer_.stop();
  if (drag_pending_) {
    // A click in the selection that never became a drag.
    drag_pending_ = false;
    MoveCaret(PositionAt(pos.x()), false);
  }
  if (selecting_ && model_.HasSelection()) SetPrimarySelection();
  selecting_ = false;
  word_selecting_ = false;
}

void AnsiEdit::mouseDoubleClickEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mouseDoubleClickEvent(event);
    return;
  }
  const QPoint pos = event->position().toPoint();
  const auto [s, e] = text::WordAt(model_.bytes(), PositionAt(pos.x()));
  const Before before = Snapshot();
  model_.Select(s, e);
  AfterChange(before, false);
  SetPrimarySelection();
  word_selecting_ = true;
  selecting_ = true;
  drag_pending_ = false;
  word_anchor_begin_ = s;
  word_anchor_end_ = e;
  triple_click_pos_ = pos;
  triple_click_timer_.start(QGuiApplication::styleHints()->mouseDoubleClickInterval(), this);
}

void AnsiEdit::contextMenuEvent(QContextMenuEvent *event) {
  QMenu *menu = createStandardContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

QMenu *AnsiEdit::createStandardContextMenu() {
  auto *menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("qt_edit_menu"));
  const bool selected = model_.HasSelection();
  connect(
      AddMenuAction(menu, "QLineEdit", "&Undo", QKeySequence::Undo, "edit-undo", model_.CanUndo()),
      &QAction::triggered, this, &AnsiEdit::undo);
  connect(
      AddMenuAction(menu, "QLineEdit", "&Redo", QKeySequence::Redo, "edit-redo", model_.CanRedo()),
      &QAction::triggered, this, &AnsiEdit::redo);
  menu->addSeparator();
  connect(AddMenuAction(menu, "QLineEdit", "Cu&t", QKeySequence::Cut, "edit-cut", selected),
          &QAction::triggered, this, &AnsiEdit::cut);
  connect(AddMenuAction(menu, "QLineEdit", "&Copy", QKeySequence::Copy, "edit-copy", selected),
          &QAction::triggered, this, &AnsiEdit::copy);
  const QMimeData *data = QGuiApplication::clipboard()->mimeData();
  const bool pastable = data && data->hasText() && !data->text().isEmpty();
  connect(AddMenuAction(menu, "QLineEdit", "&Paste", QKeySequence::Paste, "edit-paste", pastable),
          &QAction::triggered, this, &AnsiEdit::paste);
  connect(
      AddMenuAction(menu, "QLineEdit", "Delete", QKeySequence::UnknownKey, "edit-delete", selected),
      &QAction::triggered, this, &AnsiEdit::del);
  menu->addSeparator();
  const bool all_selected = model_.SelectionStart() == 0 && model_.SelectionEnd() == model_.size();
  connect(AddMenuAction(menu, "QLineEdit", "Select All", QKeySequence::SelectAll, "edit-select-all",
                        model_.size() > 0 && !all_selected),
          &QAction::triggered, this, &AnsiEdit::selectAll);
  return menu;
}

// Drag and drop -----------------------------------------------------------

void AnsiEdit::MoveSelection(std::size_t to) {
  const std::size_t s = model_.SelectionStart(), e = model_.SelectionEnd();
  if (s == e || (to >= s && to <= e) || to > model_.size()) return;
  const std::string moved = model_.SelectedText();
  ReplaceBytes(to, 0, moved, EditKind::kOther);
  // Put in first, then taken out: if taking out fails, putting in is taken
  // back, and the field is as it was.
  try {
    ReplaceBytes(to < s ? s + moved.size() : s, moved.size(), {}, EditKind::kOther);
  } catch (...) {
    model_.RevertLastEdit();
    ScrollToCaret();
    update();
    throw;
  }
  const std::size_t start = to < s ? to : to - moved.size();
  const Before before = Snapshot();
  model_.Select(start, start + moved.size());
  AfterChange(before, false);
}

void AnsiEdit::StartDrag() {
  const std::size_t s = model_.SelectionStart(), e = model_.SelectionEnd();
  const std::size_t size = model_.size();
  auto *data = new QMimeData;
  data->setText(selectedText());
  QDrag drag(this);
  drag.setMimeData(data);
  const Qt::DropAction action = drag.exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
  // Moved out of the field: the dragged text goes, if it is still there.
  if (action == Qt::MoveAction && drag.target() != this && model_.size() == size &&
      model_.SelectionStart() == s && model_.SelectionEnd() == e) {
    del();
  }
}

void AnsiEdit::dragEnterEvent(QDragEnterEvent *event) { dragMoveEvent(event); }

void AnsiEdit::dragMoveEvent(QDragMoveEvent *event) {
  if (!event->mimeData()->hasText()) {
    event->ignore();
    return;
  }
  drop_pos_ = PositionAt(event->position().toPoint().x());
  update();
  event->acceptProposedAction();
}

void AnsiEdit::dragLeaveEvent(QDragLeaveEvent *) {
  drop_pos_.reset();
  update();
}

void AnsiEdit::dropEvent(QDropEvent *event) {
  drop_pos_.reset();
  update();
  if (!event->mimeData()->hasText()) {
    event->ignore();
    return;
  }
  const std::size_t at = PositionAt(event->position().toPoint().x());
  if (event->source() == this && event->dropAction() == Qt::MoveAction) {
    // The field's own selection: its exact bytes move.
    MoveSelection(at);
    event->setDropAction(Qt::MoveAction);
    event->accept();
    return;
  }
  const QByteArray bytes = Entering(event->mimeData()->text());
  event->acceptProposedAction();
  if (bytes.isEmpty()) return;
  const auto n = static_cast<std::size_t>(bytes.size());
  ReplaceBytes(at, 0, std::string_view(bytes.constData(), n), EditKind::kOther);
  const Before before = Snapshot();
  model_.Select(at, at + n);
  AfterChange(before, false);
}

}  // namespace lettermill
