#include "ansiedit.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QValidator>
#include <limits>

#include "cp1251.h"
#include "heldinput.h"

namespace lettermill {
namespace {

// The last line of defence for text that came in by a way the field does
// not filter beforehand: it rewrites the text instead of refusing it. The
// toolkit drops the undo history when a validator rewrites, hence the
// filtering in front of it.
class HoldableValidator : public QValidator {
 public:
  using QValidator::QValidator;

  State validate(QString &input, int &pos) const override {
    const QString held = cp1251::Holdable(input);
    if (held == input) return Acceptable;
    // Only NULs and surrogate pairs shrink the text; keep the caret after
    // the same characters it followed.
    pos = static_cast<int>(cp1251::Holdable(QStringView(input).left(pos)).size());
    input = held;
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

void AnsiEdit::keyPressEvent(QKeyEvent *event) {
  if (event == QKeySequence::Paste) {
    PasteHeld(QClipboard::Clipboard);
    event->accept();
    return;
  }
  DeliverHeldKey(event, cp1251::Holdable, [this](QKeyEvent *e) { QLineEdit::keyPressEvent(e); });
}

void AnsiEdit::inputMethodEvent(QInputMethodEvent *event) {
  DeliverHeldInputMethod(event, cp1251::Holdable,
                         [this](QInputMethodEvent *e) { QLineEdit::inputMethodEvent(e); });
}

void AnsiEdit::mouseReleaseEvent(QMouseEvent *event) {
  // The X11 selection pasted by the middle button.
  if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection() &&
      !isReadOnly()) {
    deselect();
    setCursorPosition(cursorPositionAt(event->position().toPoint()));
    PasteHeld(QClipboard::Selection);
    event->accept();
    return;
  }
  QLineEdit::mouseReleaseEvent(event);
}

void AnsiEdit::contextMenuEvent(QContextMenuEvent *event) {
  QMenu *menu = createStandardContextMenu();
  // The toolkit's menu names its Paste only by its (translated) text.
  const QString pasteText = QLineEdit::tr("&Paste");
  for (QAction *action : menu->actions()) {
    if (action->text() == pasteText || action->text().startsWith(pasteText + u'\t')) {
      action->disconnect(this);
      connect(action, &QAction::triggered, this, [this] { PasteHeld(QClipboard::Clipboard); });
    }
  }
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void AnsiEdit::dropEvent(QDropEvent *event) {
  if (!event->mimeData()->hasText()) {
    QLineEdit::dropEvent(event);
    return;
  }
  QMimeData held;
  held.setText(cp1251::Holdable(event->mimeData()->text()));
  QDropEvent fixed(event->position(), event->possibleActions(), &held, event->buttons(),
                   event->modifiers(), event->type());
  fixed.setDropAction(event->dropAction());
  QLineEdit::dropEvent(&fixed);
  event->setDropAction(fixed.dropAction());
  event->setAccepted(fixed.isAccepted());
}

void AnsiEdit::PasteHeld(QClipboard::Mode mode) {
  if (isReadOnly()) return;
  const QString text = QGuiApplication::clipboard()->text(mode);
  if (text.isEmpty() && !hasSelectedText()) return;
  insert(cp1251::Holdable(text));
}

}  // namespace lettermill
