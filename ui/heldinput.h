#pragma once

// Typed and composed text turned to what a field can hold before the field
// sees it, shared by both fields. Each helper hands `deliver` either the
// event itself, when its text needs no change, or a copy with the turned
// text, and carries the copy's acceptance back.

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QString>

namespace lettermill {

// `hold` turns a text into what the field can hold.
template <typename Hold, typename Deliver>
void DeliverHeldKey(QKeyEvent *event, Hold hold, Deliver deliver) {
  const QString text = event->text();
  // Control characters come with shortcuts (Ctrl+A gives "\x01") and are
  // not text for the field.
  const QString held = !text.isEmpty() && text.front().unicode() >= 0x20 ? hold(text) : text;
  if (held == text) {
    deliver(event);
    return;
  }
  QKeyEvent fixed(event->type(), event->key(), event->modifiers(), held, event->isAutoRepeat(),
                  event->count());
  deliver(&fixed);
  event->setAccepted(fixed.isAccepted());
}

template <typename Hold, typename Deliver>
void DeliverHeldInputMethod(QInputMethodEvent *event, Hold hold, Deliver deliver) {
  const QString held = hold(event->commitString());
  if (held == event->commitString()) {
    deliver(event);
    return;
  }
  QInputMethodEvent fixed(event->preeditString(), event->attributes());
  fixed.setCommitString(held, event->replacementStart(), event->replacementLength());
  deliver(&fixed);
  event->setAccepted(fixed.isAccepted());
}

}  // namespace lettermill
