#pragma once

// What the left mouse button does in a field: a press places the caret or
// may start a drag of the selection, a double click selects a word and a
// triple click a paragraph, dragging extends the selection by the unit the
// clicks chose, and held outside the view it scrolls on (autoscroll).

#include <QBasicTimer>
#include <QObject>
#include <QPoint>
#include <cstddef>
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
  // line break as a word, and a triple click there takes the paragraph
  // with its line break; a one-line field's line is its whole text.
  //   "ab cd", UnitAt(kWord, 4) == {3, 5}
  std::pair<std::size_t, std::size_t> UnitAt(Unit unit, std::size_t pos) const;

 protected:
  void timerEvent(QTimerEvent *event) override;

 private:
  // The selection's end follows the mouse to `pos`, by the unit the click
  // that began it chose.
  void ExtendTo(std::size_t pos);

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
  QBasicTimer triple_click_;
  QPoint triple_click_point_;
};

}  // namespace lettermill
