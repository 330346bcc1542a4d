/*
 * A one-line edit field for Qt that stores its text as bytes and converts from and to QString at
 * its edges, so byte positions serve as the character offsets of its public calls. Edits and caret
 * moves go to controller_, which is built around model_ and this widget. layout_ turns positions
 * into distances in 1/kAdvanceUnit px and keeps the scroll shift, and LineRect places those
 * distances in the widget. Painting, hit testing and the accessible interface share that mapping,
 * so layout_ must have the advances of the current glyphs_ and the current width.
 */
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
#include "fieldaccessible.h"
#include "fieldtext.h"
#include "words.h"

namespace lettermill {
namespace {

using EditKind = text::TextModel::EditKind;
using text::kAdvanceUnit;

// The room QLineEdit leaves between the style's contents rectangle and its
// text, which this field keeps so that it looks the same.
constexpr int kHorizontalMargin = 2;
// Enters the size hints only: LineRect centres the line in the height it gets and subtracts no
// vertical margin.
constexpr int kVerticalMargin = 1;
// How often the view scrolls while a selecting mouse is held outside it.
constexpr int kDragScrollInterval = 50;

// What assistive tools see of the field: one line of editable text.
class AnsiEditAccessible : public FieldAccessible {
 public:
  explicit AnsiEditAccessible(AnsiEdit *edit) : FieldAccessible(edit, edit->Controller(), false) {}

  // Only the value is the field's text; a name or description goes to the base class.
  void setText(QAccessible::Text t, const QString &text) override {
    if (t != QAccessible::Value) {
      QAccessibleWidget::setText(t, text);
      return;
    }
    replaceText(0, characterCount(), text);
  }

  // There is one selection at most, so only index 0 means anything.
  void removeSelection(int index) override {
    if (index == 0) Edit()->deselect();
  }
  void setSelection(int index, int start, int end) override {
    if (index != 0) return;
    start = Clamp(start);
    end = Clamp(end);
    // The length is negative when end lies before start; AnsiEdit::setSelection adds it back to
    // start and so arrives at end again.
    Edit()->setSelection(start, end - start);
  }
  int cursorPosition() const override { return OffsetAt(Model().caret()); }
  void setCursorPosition(int position) override { Edit()->setCursorPosition(Clamp(position)); }
  QRect characterRect(int offset) const override {
    if (offset < 0 || static_cast<std::size_t>(offset) >= Model().size()) return {};
    const auto x = Edit()->XOf(static_cast<std::size_t>(offset));
    const auto next = Edit()->XOf(static_cast<std::size_t>(offset) + 1);
    if (!x) return {};
    const QRect caret = Edit()->CursorRect();
    // If layout_ has no x for the far side of the byte, the rectangle runs to the widget's right
    // edge. The width below is at least 1, so a byte without an advance still gives a rectangle
    // that is not empty.
    const int right = next ? *next : Edit()->width();
    return QRect(Edit()->mapToGlobal(QPoint(*x, caret.top())),
                 QSize(std::max(1, right - *x), caret.height()));
  }
  int offsetAtPoint(const QPoint &point) const override {
    const QPoint local = Edit()->mapFromGlobal(point);
    if (!Edit()->rect().contains(local)) return -1;
    std::size_t pos = Edit()->PositionAt(local.x());
    const auto x = Edit()->XOf(pos);
    // PositionAt gives a caret place, which may be the boundary behind the byte under the point.
    // With boundaries at 10 and 18 and the point at 16, an answer at 18 lies right of the point,
    // so the byte that starts at 10 is the one hit.
    if (pos > 0 && x && *x > local.x()) --pos;
    return pos < Model().size() ? static_cast<int>(pos) : -1;
  }
  // Moves the caret itself and leaves it at start. The end is visited first so that the start has
  // the last word on what is in view.
  void scrollToSubstring(int start, int end) override {
    Edit()->setCursorPosition(Clamp(end));
    Edit()->setCursorPosition(Clamp(start));
  }

 private:
  // The constructor accepts nothing but an AnsiEdit, which is what makes the static_cast valid.
  AnsiEdit *Edit() const { return static_cast<AnsiEdit *>(widget()); }
};

// Returning null for other objects leaves them to the other factories Qt knows.
QAccessibleInterface *AccessibleFactory(const QString &, QObject *object) {
  if (auto *edit = qobject_cast<AnsiEdit *>(object)) return new AnsiEditAccessible(edit);
  return nullptr;
}

}  // namespace

AnsiEdit::AnsiEdit(QWidget *parent)
    : FieldWidget<QWidget>(parent), glyphs_(std::make_unique<ByteGlyphs>(font())) {
  controller_ = new FieldController(this, model_, *this, FieldTraits{false, "QLineEdit", true});
  // A static local runs its initialiser once, when the first field is built, so later fields do
  // not install the factory again.
  static const bool factory_installed = [] {
    QAccessible::installFactory(AccessibleFactory);
    return true;
  }();
  Q_UNUSED(factory_installed);
  controller_->SetNotices(&notices_);
  setFocusPolicy(Qt::StrongFocus);
  // Qt sends input method events only to widgets with this attribute; without it no composed text
  // would arrive.
  setAttribute(Qt::WA_InputMethodEnabled);
  setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed, QSizePolicy::LineEdit));
  setBackgroundRole(QPalette::Base);
  setCursor(Qt::IBeamCursor);
  setAcceptDrops(true);
}

AnsiEdit::~AnsiEdit() = default;

bool AnsiEdit::AssistiveToolsListen() const { return QAccessible::isActive(); }

void AnsiEdit::Tell(QAccessibleEvent *event) { QAccessible::updateAccessibility(event); }

// SetText is given a step in two halves: the outer function is handed a buffer, which it ignores
// here, and returns the part that must not throw. That part drops the preedit and resets the
// layout, as both belong to the old text.
void AnsiEdit::SetBytes(std::string_view bytes) {
  controller_->SetText(bytes, [this](const text::GapBuffer &) {
    return [this]() noexcept {
      layout_.ClearPreedit();
      layout_.Reset();
    };
  });
}

void AnsiEdit::setText(const QString &text) {
  const QByteArray bytes = cp1251::HeldBytes(text);
  // The view points into `bytes`, which lives until SetBytes has returned.
  SetBytes(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

QString AnsiEdit::text() const { return DecodeRange(model_.bytes(), 0, model_.size()); }

QString AnsiEdit::selectedText() const {
  return DecodeRange(model_.bytes(), model_.SelectionStart(),
                     model_.SelectionEnd() - model_.SelectionStart());
}

// Gives -1 without a selection, since 0 is a valid start.
int AnsiEdit::selectionStart() const {
  return model_.HasSelection() ? static_cast<int>(model_.SelectionStart()) : -1;
}

void AnsiEdit::setCursorPosition(int pos) {
  // A negative position is raised to 0 before the cast, which would otherwise turn -1 into a huge
  // one.
  controller_->Move(static_cast<std::size_t>(std::max(pos, 0)), false);
}

// `length` may be negative: (5, -3) becomes Select(5, 2). Each end is raised to 0 on its own, so
// (-2, 5) becomes Select(0, 3), not Select(0, 5).
void AnsiEdit::setSelection(int start, int length) {
  controller_->Select(static_cast<std::size_t>(std::max(start, 0)),
                      static_cast<std::size_t>(std::max(start + length, 0)));
}

void AnsiEdit::home(bool mark) { controller_->Move(0, mark); }
void AnsiEdit::end(bool mark) { controller_->Move(model_.size(), mark); }
void AnsiEdit::selectAll() { controller_->SelectAll(); }
void AnsiEdit::deselect() { controller_->Move(model_.caret(), false); }
void AnsiEdit::del() { controller_->DeleteSelection(); }
// Takes the path of deleting a selection, not that of SetBytes, so the controller handles it as an
// edit.
void AnsiEdit::clear() {
  selectAll();
  del();
}

void AnsiEdit::ReplaceSelection(const QString &text) {
  const QByteArray bytes = controller_->Entering(text);
  controller_->ReplaceSelection(
      std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
      FieldController::EditKind::kOther);
}

// Gives the position to move to while the pointer is held beside the line, or nothing while it is
// within the line's left and right edges; its height does not matter. The step grows with the
// distance: 20 px outside gives 1 + 20 / 8 = 3 bytes. Both directions stop at the ends of the
// text.
std::optional<std::size_t> AnsiEdit::ScrollToward(QPoint point) {
  const QRect line = LineRect();
  const std::size_t caret = model_.caret();
  if (point.x() < line.left()) {
    const std::size_t step = 1 + static_cast<std::size_t>(line.left() - point.x()) / 8;
    return caret > step ? caret - step : 0;
  }
  if (point.x() > line.right()) {
    const std::size_t step = 1 + static_cast<std::size_t>(point.x() - line.right()) / 8;
    return std::min(caret + step, model_.size());
  }
  return std::nullopt;
}

// Layout ------------------------------------------------------------------

void AnsiEdit::InitStyleOption(QStyleOptionFrame *option) const {
  // LineRect, the size hints and paintEvent all start from this option, so the frame that is drawn
  // and the room worked out for the text agree.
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
  // The added 1 puts an odd spare pixel above the line: a height of 15 in a rectangle of 20 gives
  // (20 - 15 + 1) / 2 = 3 above and 2 below.
  const int top = r.y() + (r.height() - height + 1) / 2;
  return QRect(r.x() + kHorizontalMargin, top, r.width() - 2 * kHorizontalMargin, height);
}

std::int64_t AnsiEdit::ViewWidth() const {
  // A field narrower than its frame and margins has a LineRect of negative width, which counts as
  // 0 here. The product is formed in 64 bits.
  return std::int64_t{std::max(LineRect().width(), 0)} * kAdvanceUnit;
}

void AnsiEdit::ScrollToCaret() {
  // The width must be set before scrolling, or the caret would be brought into view for the old
  // one. This is all a resize needs.
  layout_.SetWidth(ViewWidth());
  layout_.ScrollToCaret(model_.caret());
}

void AnsiEdit::SetPreedit(std::string_view bytes, std::size_t cursor) {
  layout_.SetPreedit(bytes, cursor);
}

// From layout units to widget pixels; empty where layout_ has no x for `pos`. PositionAt goes the
// other way.
std::optional<int> AnsiEdit::XOf(std::size_t pos) const {
  const std::optional<std::int64_t> units = layout_.XOf(pos);
  if (!units) return std::nullopt;
  return LineRect().x() + text::LineLayout::ToPixels(*units);
}

std::size_t AnsiEdit::PositionAt(int x) const {
  return layout_.PositionAt(std::int64_t{x - LineRect().x()} * kAdvanceUnit);
}

QRect AnsiEdit::CursorRect() const {
  const QRect line = LineRect();
  const int x = line.x() + text::LineLayout::ToPixels(layout_.CaretX());
  // At least one pixel, so the caret shows even if the style reports a width of 0.
  const int w = std::max(1, style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this));
  return QRect(x, line.y(), w, line.height());
}

QSize AnsiEdit::sizeHint() const {
  // Polishing may change the font, for instance by a style sheet, so it comes before font() is
  // measured.
  ensurePolished();
  const QFontMetrics fm(font());
  const int h = std::max(fm.height(), 14) + 2 * kVerticalMargin;
  // Room for 17 letters x: at 7 px each, 7 * 17 + 4 = 123 px before the style adds its frame.
  const int w = fm.horizontalAdvance(u'x') * 17 + 2 * kHorizontalMargin;
  QStyleOptionFrame option;
  InitStyleOption(&option);
  return style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(w, h), this);
}

QSize AnsiEdit::minimumSizeHint() const {
  ensurePolished();
  const QFontMetrics fm(font());
  const int h = fm.height() + std::max(2 * kVerticalMargin, fm.leading());
  // Leaves room for one character of the font's widest kind.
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
  const std::int64_t width = layout_.Width();
  const QPalette &pal = palette();
  const text::GapBuffer &bytes = model_.bytes();
  const std::size_t size = model_.size();
  const std::size_t caret = layout_.Caret();
  const std::string &preedit = layout_.Preedit();
  const qreal baseline = line.y() + glyphs_->Ascent();
  // Only the bytes that reach into the area to paint are drawn.
  const std::int64_t paint_left = std::int64_t{event->rect().left() - line.x() - 1} * kAdvanceUnit;
  // The area is widened by a pixel on each side, since glyphs start at fractions of a pixel and
  // one at the border could be missed. right() is the last pixel inside, so it takes one more to
  // get behind it.
  const std::int64_t paint_right =
      std::int64_t{event->rect().right() + 1 - line.x() + 1} * kAdvanceUnit;
  const std::int64_t right_edge = std::min(width + kAdvanceUnit, paint_right);

  const bool show_selection = controller_->SelectionShown();
  // Without a shown selection both ends lie behind every byte, so no byte tests as selected and no
  // run is cut short by them.
  const std::size_t sel_start = show_selection ? model_.SelectionStart() : size + 1;
  const std::size_t sel_end = show_selection ? model_.SelectionEnd() : size + 1;
  const std::int64_t preedit_width = layout_.PreeditWidth();

  // x is the left edge of byte i, measured from the line's left edge in layout units; from here on
  // the two must advance together.
  std::int64_t x = -layout_.Shift();
  std::size_t i = layout_.First();
  // Runs of bytes that share their colours, drawn as they are walked.
  while (i < size || (i == caret && !preedit.empty())) {
    if (x >= right_edge) break;
    if (i == caret && !preedit.empty()) {
      const qreal left = line.x() + static_cast<qreal>(x) / kAdvanceUnit;
      painter.setPen(pal.color(QPalette::Text));
      glyphs_->Draw(painter, left, baseline, preedit);
      const qreal right = left + static_cast<qreal>(preedit_width) / kAdvanceUnit;
      painter.drawLine(QPointF(left, baseline + 1.5), QPointF(right, baseline + 1.5));
      x += preedit_width;
      // No byte follows the preedit here, so i could not advance and the loop would draw the
      // preedit again further right.
      if (i == size) break;
    }
    const bool selected = i >= sel_start && i < sel_end;
    // The run ends at the next colour change, the caret (for the preedit),
    // the end of the text, or the right edge.
    std::size_t end = size;
    if (selected) end = std::min(end, sel_end);
    if (!selected && i < sel_start) end = std::min(end, sel_start);
    // Must be a strict comparison: at i == caret the preedit has just been drawn, and a run ending
    // there would be empty and never move on.
    if (!preedit.empty() && caret > i) end = std::min(end, caret);
    // Bytes wholly left of the area to paint are passed, not drawn.
    while (i < end && x + layout_.Advance(i) < paint_left) x += layout_.Advance(i++);
    const std::size_t run = i;
    const std::int64_t run_x = x;
    while (i < end && x < right_edge) x += layout_.Advance(i++);
    // Happens when the whole run lay left of the painted area, or when the right edge was reached.
    // Either i or x has changed by then, so the next round goes on to another run or stops.
    if (i == run) continue;
    const qreal left = line.x() + static_cast<qreal>(run_x) / kAdvanceUnit;
    if (selected) {
      const qreal right = line.x() + static_cast<qreal>(x) / kAdvanceUnit;
      // The background is filled before the glyphs, which would otherwise be covered.
      painter.fillRect(QRectF(left, line.y(), right - left, line.height()),
                       pal.brush(QPalette::Highlight));
      painter.setPen(pal.color(QPalette::HighlightedText));
    } else {
      painter.setPen(pal.color(QPalette::Text));
    }
    // The gap may split the run in two. The second piece starts where the first one ends: if `a`
    // is 12.5 px wide, `b` is drawn at left + 12.5.
    const auto [a, b] = bytes.Spans(run, i - run);
    glyphs_->Draw(painter, left, baseline, a);
    glyphs_->Draw(painter,
                  left + static_cast<qreal>(text::WidthOf(glyphs_->Advances(), a)) / kAdvanceUnit,
                  baseline, b);
  }

  const std::optional<std::size_t> drop_pos = controller_->DropPos();
  // A drop place is shown by the caret's shape even while the caret itself is not shown, and takes
  // precedence over it.
  if (controller_->CaretShown() || drop_pos) {
    QRect caret_rect = CursorRect();
    if (drop_pos) {
      const auto dx = XOf(*drop_pos);
      if (dx) caret_rect.moveLeft(*dx);
    }
    painter.setClipRect(contents);
    painter.fillRect(caret_rect, pal.brush(QPalette::Text));
  }
}

void AnsiEdit::resizeEvent(QResizeEvent *) { ScrollToCaret(); }

// Events ------------------------------------------------------------------

void AnsiEdit::changeEvent(QEvent *event) {
  switch (event->type()) {
    case QEvent::FontChange:
      // The glyphs are replaced first, then layout_ gets their advances; measuring with the old
      // font would set caret and selection apart from the drawn text. The size hints depend on the
      // font too, hence updateGeometry.
      glyphs_ = std::make_unique<ByteGlyphs>(font());
      layout_.SetAdvances(glyphs_->Advances());
      updateGeometry();
      controller_->Relaid();
      break;
    case QEvent::StyleChange:
      updateGeometry();
      // The advances stay the same, but the style decides the frame and so where LineRect lies and
      // how wide it is.
      controller_->Relaid();
      break;
    case QEvent::PaletteChange:
    case QEvent::ActivationChange:
    case QEvent::EnabledChange:
      // These change colours only, so a repaint is enough.
      update();
      break;
    default:
      break;
  }
  QWidget::changeEvent(event);
}

// TakesShortcut is asked first, and an event it takes does not reach QWidget.
bool AnsiEdit::event(QEvent *event) { return TakesShortcut(event) || QWidget::event(event); }

QVariant AnsiEdit::inputMethodQuery(Qt::InputMethodQuery query) const {
  const std::size_t caret = model_.caret();
  const std::size_t size = model_.size();
  // The input method sees a stretch around the caret, never the whole text.
  const std::size_t from = caret > kSurroundingReach ? caret - kSurroundingReach : 0;
  // Offsets below count from `from`, not from the start of the text. With a reach of 100, a caret
  // at 250 in a text of 300 gives the stretch 150 to 300 and a cursor position of 100.
  const std::size_t to = std::min(size, caret + kSurroundingReach);
  // An anchor outside the stretch is moved to its nearer end, so the offset reported for it always
  // falls within the surrounding text.
  const std::size_t anchor = std::clamp(model_.anchor(), from, to);
  switch (query) {
    case Qt::ImEnabled:
      return isEnabled();
    case Qt::ImCursorRectangle:
      return CursorRect();
    case Qt::ImAnchorRectangle: {
      QRect r = CursorRect();
      // Uses the true anchor, not the clamped one; where it has no x, the caret's rectangle
      // stands.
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
      // Both ends are clamped like the anchor, so a selection of the whole text yields no more
      // than the stretch.
      const std::size_t s = std::clamp(model_.SelectionStart(), from, to);
      const std::size_t e = std::clamp(model_.SelectionEnd(), from, to);
      return DecodeRange(model_.bytes(), s, e - s);
    }
    case Qt::ImTextBeforeCursor:
      return DecodeRange(model_.bytes(), from, caret - from);
    case Qt::ImTextAfterCursor:
      return DecodeRange(model_.bytes(), caret, to - caret);
    case Qt::ImAbsolutePosition:
      // The exception among the positions: it counts from the start of the text.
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

}  // namespace lettermill
