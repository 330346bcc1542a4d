#pragma once

// What the two text fields share beside the text core: how their bytes
// become characters for the toolkit, how their context menus read, and which
// key presses are typing.

#include <QKeySequence>
#include <QString>
#include <cstddef>

#include "gap_buffer.h"

class QAction;
class QKeyEvent;
class QMenu;

namespace lettermill {

// `n` bytes of `text` from `pos` (clamped) as characters, straight from the
// gap buffer's two halves into one string.
//   DecodeRange(bytes of "\xCF\xF0\xE8", 1, 2) == u"\u0440\u0438"
QString DecodeRange(const text::GapBuffer &text, std::size_t pos, std::size_t n);

// Adds an entry to a field's context menu as the toolkit's own fields word
// it: `source` translated in the toolkit's `context` ("QLineEdit",
// "QWidgetTextControl"), then, unless the application keeps them out of
// context menus, a tab and the keys of `key`; the theme's icon named `icon`,
// which also names the action; enabled or not.
QAction *AddMenuAction(QMenu *menu, const char *context, const char *source,
                       QKeySequence::StandardKey key, const char *icon, bool enabled);

// Whether a key press types its text: it has a printable character and no
// Ctrl, unless with Alt (AltGr arrives as Ctrl+Alt on some keyboards).
bool IsTypedText(const QKeyEvent *event);

}  // namespace lettermill
