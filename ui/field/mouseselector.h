#pragma once

// What the left mouse button does in a field: a press places the caret or
// may start a drag of the selection, a double click selects a word and a
// triple click a paragraph, dragging extends the selection by the unit the
// clicks chose, and held outside the view it scrolls on (autoscroll).

#include <QBasicTimer>
#include <QObject>
#include <QPoint>
#include <cstddef>
#include <optional>
#include <utility>

class QMouseEvent;
class QTimerEvent;
class QWidget;

namespace lettermill {

namespace text {
class TextModel;
}
class FieldView;

class MouseSelector : public QObject {
 public:
  // What a selection is made of while the mouse extends it.
  enum class Unit { kChar, kWord, kLine };

  // What the selector has the field do; the FieldController's.
  class Field {
   public:
    virtual void Select(std::size_t anchor, std::size_t caret) = 0;
    virtual void Move(std::size_t pos, bool keep_anchor) = 0;
    virtual void SetPrimarySelection() = 0;
    // Drags the selection away (the press in it became a drag).
    virtual void StartDrag() = 0;

   protected:
    ~Field() = default;
  };

  // For `widget`, whose text is `model`, laid out by `view`; `field` does
  // what the mouse asks. `multi_line` as the field's traits say. The
  // FieldController holds it; it has no parent.
  MouseSelector(QWidget *widget, const text::TextModel &model, FieldView &view, bool multi_line,
                Field &field);

  // The left button's events; others are no business of the selector's.
  void Press(QMouseEvent *event);
  void Move(QMouseEvent *event);
  void Release(QMouseEvent *event);
  void DoubleClick(QMouseEvent *event);

  // What a double click (kWord) or a triple click (kLine) selects at `pos`
  // (clamped); kChar gives {pos, pos}. A field of lines never selects a
  // line break as a word, on white space takes the word or punctuation
  // before it on the same line, and a triple click there takes the
  // paragraph with its line break; a one-line field's line is its whole
  // text.
  //   "ab cd", UnitAt(kWord, 4) == {3, 5}
  //   "x,  y" in a field of lines, UnitAt(kWord, 2) == {1, 2}
  std::pair<std::size_t, std::size_t> UnitAt(Unit unit, std::size_t pos) const;

  // The milliseconds between two autoscroll steps, each a character or a
  // line, while the mouse is held `beyond` pixels past the view's edge: the
  // farther out, the faster, as the toolkit's scroll areas go (4900 / d²
  // with d at least 7, so at most 100 ms and at least 1 ms). Negative
  // `beyond` counts as 0.
  //   AutoscrollInterval(0) == 100; AutoscrollInterval(14) == 25
  static int AutoscrollInterval(int beyond);

 protected:
  void timerEvent(QTimerEvent *event) override;

 private:
  // The selection's end follows the mouse to `pos`, by the unit the click
  // that began it chose.
  void ExtendTo(std::size_t pos);
  // The word or punctuation run the mouse is over at `pos`, or nothing over
  // white space.
  std::optional<std::pair<std::size_t, std::size_t>> WordUnder(std::size_t pos) const;
  // text::WordAt for the field's text, taking a long run the view knows.
  std::pair<std::size_t, std::size_t> WordAt(std::size_t pos) const;
  // What a triple click at `pos` selects: UnitAt(kLine, pos), found from
  // the double click's unit when the click is in it and the text has not
  // changed since.
  std::pair<std::size_t, std::size_t> TripleClickUnitAt(std::size_t pos) const;
  // Starts autoscrolling, or keeps it on at the pace that `point` asks for;
  // stops it when the point is inside the view.
  void PaceAutoscroll(QPoint point);
  // How far `point` lies past the view's edge, and the point just past the
  // edge on that side, where the view scrolls by one step.
  int Beyond(QPoint point) const;
  QPoint OneStepToward(QPoint point) const;

  QWidget *widget_;
  const text::TextModel &model_;
  FieldView &view_;
  bool multi_line_;
  Field &field_;

  // A press, maybe the start of a drag of the selection, then selecting by
  // the unit its clicks chose.
  bool selecting_ = false;
  bool maybe_drag_ = false;
  Unit unit_ = Unit::kChar;
  std::pair<std::size_t, std::size_t> unit_anchor_{0, 0};
  QPoint press_point_;
  QPoint mouse_point_;
  QBasicTimer autoscroll_;
  int autoscroll_interval_ = 0;
  QBasicTimer triple_click_;
  QPoint triple_click_point_;
  // What the double click that may lead to a triple click selected, and
  // the text's serial then: a triple click in it looks for the
  // paragraph's ends from the unit's ends, which no line break lies
  // between, while the text is still the one it was taken from.
  std::pair<std::size_t, std::size_t> clicked_unit_{0, 0};
  std::size_t clicked_serial_ = 0;
};

}  // namespace lettermill
