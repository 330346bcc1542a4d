#include "ansiedit.h"

#include <QFocusEvent>
#include <QGuiApplication>
#include <QValidator>
#include <limits>

#include "cp1251.h"

namespace lettermill {
namespace {

// Rewrites the text to what the code page can hold instead of refusing it,
// so typing and pasting always go through.
class HoldableValidator : public QValidator {
 public:
  using QValidator::QValidator;

  State validate(QString &input, int &pos) const override {
    const QString held = cp1251::Holdable(input);
    if (held.size() != input.size()) {
      // Only NULs and surrogate pairs shrink the text; keep the caret after
      // the same characters it followed.
      pos = static_cast<int>(cp1251::Holdable(QStringView(input).left(pos)).size());
    }
    if (held != input) input = held;
    return Acceptable;
  }
};

}  // namespace

AnsiEdit::AnsiEdit(QWidget *parent) : QLineEdit(parent) {
  setMaxLength(std::numeric_limits<int>::max());
  setValidator(new HoldableValidator(this));
}

QByteArray AnsiEdit::Text() const { return cp1251::Encode(text()); }

void AnsiEdit::focusInEvent(QFocusEvent *event) {
  QLineEdit::focusInEvent(event);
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
}

}  // namespace lettermill
