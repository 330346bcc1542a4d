/*
 * Turns a label, a standard key and an icon name into one menu entry whose keys are only shown as
 * text, not bound to the action.
 */
#include "menuaction.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>

namespace lettermill {

QAction *AddMenuAction(QMenu *menu, const char *context, const char *source,
                       QKeySequence::StandardKey key, const char *icon, bool enabled) {
  QString text = QCoreApplication::translate(context, source);
  if (key != QKeySequence::UnknownKey &&
      !QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus)) {
    const QString keys = QKeySequence(key).toString(QKeySequence::NativeText);
    // A standard key the platform leaves unbound gives an empty string, so no stray tab is added.
    if (!keys.isEmpty()) text += u'\t' + keys;
  }
  QAction *action = menu->addAction(text);
  action->setEnabled(enabled);
  action->setObjectName(QString::fromLatin1(icon));
  const QIcon themed = QIcon::fromTheme(QString::fromLatin1(icon));
  // Without a themed icon the action still keeps its object name.
  if (!themed.isNull()) action->setIcon(themed);
  return action;
}

}  // namespace lettermill
