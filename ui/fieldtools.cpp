/*
 * Holds three free functions that share no state and can be called in any order: one decodes
 * stored bytes, one builds a menu entry, one tells typing from shortcuts.
 */
#include "fieldtools.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>

#include "cp1251.h"

namespace lettermill {

QString DecodeRange(const text::GapBuffer &text, std::size_t pos, std::size_t n) {
  const auto [a, b] = text.Spans(pos, n);
  // Each byte becomes exactly one QChar, so the length is known up front. The string starts
  // uninitialized, so the loop has to fill every place.
  QString out(static_cast<qsizetype>(a.size() + b.size()), Qt::Uninitialized);
  QChar *o = out.data();
  for (const std::string_view part : {a, b}) {
    for (const char c : part) *o++ = QChar(cp1251::ToUnicode(static_cast<unsigned char>(c)));
  }
  return out;
}

QAction *AddMenuAction(QMenu *menu, const char *context, const char *source,
                       QKeySequence::StandardKey key, const char *icon, bool enabled) {
  QString text = QCoreApplication::translate(context, source);
  if (key != QKeySequence::UnknownKey &&
      !QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus)) {
    // A standard key with no binding on the platform gives an empty string, and the entry then
    // gets no tab.
    const QString keys = QKeySequence(key).toString(QKeySequence::NativeText);
    if (!keys.isEmpty()) text += u'\t' + keys;
  }
  QAction *action = menu->addAction(text);
  action->setEnabled(enabled);
  action->setObjectName(QString::fromLatin1(icon));
  const QIcon themed = QIcon::fromTheme(QString::fromLatin1(icon));
  if (!themed.isNull()) action->setIcon(themed);
  return action;
}

bool IsTypedText(const QKeyEvent *event) {
  const QString text = event->text();
  if (text.isEmpty() || text.front().unicode() < 0x20 || text.front().unicode() == 0x7F) {
    return false;
  }
  const Qt::KeyboardModifiers mods = event->modifiers();
  // Ctrl alone gives false; Alt alone and Ctrl+Alt give true.
  return !(mods & Qt::ControlModifier) || (mods & Qt::AltModifier);
}

}  // namespace lettermill
