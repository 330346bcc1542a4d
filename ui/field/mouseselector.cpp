#include "mouseselector.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimerEvent>
#include <QWidget>
#include <algorithm>
#include <optional>

#include "fieldview.h"
#include "paragraphs.h"
#include "text_model.h"
#include "words.h"

namespace lettermill {

namespace {
// How often the view scrolls while a selecting mouse is held outside it.
constexpr int kAutoscrollInterval = 50;
}  // namespace

MouseSelector::MouseSelector(QWidget *widget, const text::TextModel &model, FieldView &view,
                             bool multi_line, Field &field)
    : widget_(widget), model_(model), view_(view), multi_line_(multi_line), field_(field) {}

std::pair<std::size_t, std::size_t> MouseSelector::UnitAt(Unit unit, std::size_t pos) const {
  const text::GapBuffer &b = model_.bytes();
  const std::size_t size = b.size();
  pos = std::min(pos, size);
  if (unit == Unit::kChar) return {pos, pos};
  if (unit == Unit::kLine) {
    if (!multi_line_) return {0, size};
    return text::ParagraphAt(b, pos);
  }
  if (multi_line_ && text::IsLineBreakAt(b, pos)) {
    // Right of a line's end: the run before it, never the line break.
    if (pos == 0 || (pos >= 2 && text::IsLineBreakAt(b, pos - 2))) return {pos, pos};
    return text::WordAt(b, pos - 1);
  }
  return text::WordAt(b, pos);
}

void MouseSelector::ExtendTo(std::size_t pos) {
  if (unit_ == Unit::kChar) {
    field_.Move(pos, true);
    return;
  }
  const auto [s, e] = UnitAt(unit_, pos);
  if (pos < unit_anchor_.first) {
    field_.Select(unit_anchor_.second, s);
  } else {
    field_.Select(unit_anchor_.first, std::max(e, unit_anchor_.second));
  }
}

void MouseSelector::Press(QMouseEvent *event) {
  const QPoint at = event->position().toPoint();
  mouse_point_ = press_point_ = at;
  const std::size_t pos = view_.PositionAt(at);
  if (triple_click_.isActive() &&
      (at - triple_click_point_).manhattanLength() < QApplication::startDragDistance()) {
    triple_click_.stop();
    unit_ = Unit::kLine;
    unit_anchor_ = UnitAt(Unit::kLine, pos);
    field_.Select(unit_anchor_.first, unit_anchor_.second);
    field_.SetPrimarySelection();
    selecting_ = true;
    return;
  }
  unit_ = Unit::kChar;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  if (!shift && model_.HasSelection() && pos >= model_.SelectionStart() &&
      pos < model_.SelectionEnd() && widget_->hasFocus()) {
    // Perhaps the start of a drag of the selection.
    maybe_drag_ = true;
    return;
  }
  field_.Move(pos, shift);
  selecting_ = true;
}

void MouseSelector::Move(QMouseEvent *event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const QPoint at = event->position().toPoint();
  mouse_point_ = at;
  if (maybe_drag_) {
    if ((at - press_point_).manhattanLength() < QApplication::startDragDistance()) return;
    maybe_drag_ = false;
    field_.StartDrag();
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

void MouseSelector::Release(QMouseEvent *event) {
  autoscroll_.stop();
  if (maybe_drag_) {
    // A click in the selection that never became a drag.
    maybe_drag_ = false;
    field_.Move(view_.PositionAt(event->position().toPoint()), false);
  }
  if (selecting_ && model_.HasSelection()) field_.SetPrimarySelection();
  selecting_ = false;
}

void MouseSelector::DoubleClick(QMouseEvent *event) {
  const QPoint at = event->position().toPoint();
  unit_ = Unit::kWord;
  unit_anchor_ = UnitAt(Unit::kWord, view_.PositionAt(at));
  field_.Select(unit_anchor_.first, unit_anchor_.second);
  field_.SetPrimarySelection();
  selecting_ = true;
  maybe_drag_ = false;
  triple_click_point_ = at;
  triple_click_.start(QGuiApplication::styleHints()->mouseDoubleClickInterval(), this);
}

void MouseSelector::timerEvent(QTimerEvent *event) {
  if (event->timerId() == autoscroll_.timerId()) {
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
