#pragma once

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "failure.h"
#include "fieldcontroller.h"
#include "fieldtext.h"

namespace lettermill {

// The events both fields hand to their FieldController as they come, on
// top of the toolkit widget a field is made of (QWidget for the input
// field, QAbstractScrollArea for the output field, whose viewport's mouse
// events arrive here too). What is left to the field itself is its layout
// and its painting.
template <typename Base>
class FieldWidget : public Base {
 public:
  using Base::Base;

  // The editing commands, as the toolkit's fields name them.
  void copy() { controller_->Copy(); }
  void cut() { controller_->Cut(); }
  void paste() { controller_->Paste(); }
  void undo() { controller_->Undo(); }
  void redo() { controller_->Redo(); }
  // The context menu the field shows, with its actions, for the caller to
  // show and own.
  QMenu *createStandardContextMenu() { return controller_->CreateMenu(this); }

  // The text, caret, selection and history; positions count bytes, which
  // are characters.
  const text::TextModel &Model() const { return controller_->Model(); }
  // The whole text as bytes: one copy.
  QByteArray Text() const { return BytesOf(Model().bytes(), 0, Model().size()); }
  int cursorPosition() const { return static_cast<int>(Model().caret()); }
  bool hasSelectedText() const { return Model().HasSelection(); }
  bool isUndoAvailable() const { return Model().CanUndo(); }
  bool isRedoAvailable() const { return Model().CanRedo(); }
  // Moves the selected bytes in front of `to` (of the text as it is) and
  // selects them there, as dragging them does: one undoable edit, whole or
  // not at all. Onto itself it moves nothing.
  void MoveSelection(std::size_t to) { controller_->MoveSelection(to); }
  // The commands behind the field, for what acts on the field's behalf
  // (its accessibility interface).
  FieldController &Controller() const { return *controller_; }

 protected:
  // Set by the field's constructor, before any event can come.
  FieldController *controller_ = nullptr;

  // The keys the field takes before any shortcut of the window.
  bool TakesShortcut(QEvent *event) {
    return event->type() == QEvent::ShortcutOverride &&
           controller_->ShortcutOverride(static_cast<QKeyEvent *>(event));
  }

  // Each handler is an edge the toolkit calls: what fails in it shows the
  // box there (AtEdge) and never goes back into the toolkit. Keys the
  // controller does not take (Enter in the input field, Esc, Tab) go on to
  // the window; a key whose command failed was taken.
  void keyPressEvent(QKeyEvent *event) override {
    event->accept();
    AtEdge([&] { event->setAccepted(controller_->Key(event)); });
  }
  void inputMethodEvent(QInputMethodEvent *event) override {
    AtEdge([&] { controller_->InputMethod(event); });
  }
  void focusInEvent(QFocusEvent *event) override {
    Base::focusInEvent(event);
    AtEdge([&] { controller_->FocusIn(event); });
  }
  void focusOutEvent(QFocusEvent *event) override {
    Base::focusOutEvent(event);
    AtEdge([&] { controller_->FocusOut(); });
  }
  void mousePressEvent(QMouseEvent *event) override {
    AtEdge([&] { controller_->MousePress(event); });
  }
  void mouseMoveEvent(QMouseEvent *event) override {
    AtEdge([&] { controller_->MouseMove(event); });
  }
  void mouseReleaseEvent(QMouseEvent *event) override {
    AtEdge([&] { controller_->MouseRelease(event); });
  }
  void mouseDoubleClickEvent(QMouseEvent *event) override {
    AtEdge([&] { controller_->MouseDoubleClick(event); });
  }
  void contextMenuEvent(QContextMenuEvent *event) override {
    AtEdge([&] { controller_->ContextMenu(event); });
  }
  // A drag that enters is answered as its first move.
  void dragEnterEvent(QDragEnterEvent *event) override { dragMoveEvent(event); }
  void dragMoveEvent(QDragMoveEvent *event) override {
    AtEdge([&] { controller_->DragMove(event); });
  }
  void dragLeaveEvent(QDragLeaveEvent *) override {
    AtEdge([&] { controller_->DragLeave(); });
  }
  // A drop that failed did not arrive: the source must not take it as
  // moved.
  void dropEvent(QDropEvent *event) override {
    if (!AtEdge([&] { controller_->Drop(event); })) {
      event->setDropAction(Qt::IgnoreAction);
      event->ignore();
    }
  }
};

}  // namespace lettermill
