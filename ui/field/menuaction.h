#pragma once

// The entries of a field's context menu, worded as the toolkit's own
// fields word theirs.

#include <QKeySequence>

class QAction;
class QMenu;

namespace lettermill {

// Adds an entry to `menu`: `source` translated in the toolkit's `context`
// ("QLineEdit", "QWidgetTextControl"), then, unless the application keeps
// them out of context menus, a tab and the keys of `key` (none for
// UnknownKey); the theme's icon named `icon`, which also names the action;
// enabled or not. The menu owns the action.
//   AddMenuAction(menu, "QLineEdit", "&Copy", QKeySequence::Copy, "edit-copy", true)
//   gives "&Copy\tCtrl+C" in English.
QAction *AddMenuAction(QMenu *menu, const char *context, const char *source,
                       QKeySequence::StandardKey key, const char *icon, bool enabled);

}  // namespace lettermill
