#include "keymap.h"

#include <QKeyEvent>
#include <QKeySequence>

namespace lettermill {

namespace {

using C = KeyCommand;
using K = QKeySequence;

// A row matches by the platform's binding `standard`, or, where that is
// UnknownKey, by `key` with exactly `modifiers` (the keypad's aside).
struct KeyRow {
  K::StandardKey standard;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  KeyCommand command;
  bool select;
};

constexpr KeyRow Bound(K::StandardKey standard, KeyCommand command, bool select = false) {
  return {standard, Qt::Key_unknown, Qt::NoModifier, command, select};
}
constexpr KeyRow Pressed(Qt::Key key, Qt::KeyboardModifiers modifiers, KeyCommand command) {
  return {K::UnknownKey, key, modifiers, command, false};
}

// The one place that says which key gives which command; the first row
// that matches counts.
const KeyRow kKeyMap[] = {
    Bound(K::Undo, C::kUndo),
    Bound(K::Redo, C::kRedo),
    Bound(K::Copy, C::kCopy),
    Bound(K::Cut, C::kCut),
    Bound(K::Paste, C::kPaste),
    Bound(K::SelectAll, C::kSelectAll),
    Bound(K::Delete, C::kDelete),
    Bound(K::Backspace, C::kBackspace),
    Bound(K::DeleteStartOfWord, C::kDeleteWordBack),
    Bound(K::DeleteEndOfWord, C::kDeleteWordForward),
    Bound(K::InsertParagraphSeparator, C::kNewLine),
    Bound(K::InsertLineSeparator, C::kNewLine),
    Bound(K::MoveToNextChar, C::kNextChar),
    Bound(K::MoveToPreviousChar, C::kPreviousChar),
    Bound(K::MoveToNextWord, C::kNextWord),
    Bound(K::MoveToPreviousWord, C::kPreviousWord),
    Bound(K::MoveToNextLine, C::kLineDown),
    Bound(K::MoveToPreviousLine, C::kLineUp),
    Bound(K::MoveToNextPage, C::kPageDown),
    Bound(K::MoveToPreviousPage, C::kPageUp),
    Bound(K::MoveToStartOfLine, C::kLineStart),
    Bound(K::MoveToEndOfLine, C::kLineEnd),
    Bound(K::MoveToStartOfBlock, C::kLineStart),
    Bound(K::MoveToEndOfBlock, C::kLineEnd),
    Bound(K::MoveToStartOfDocument, C::kTextStart),
    Bound(K::MoveToEndOfDocument, C::kTextEnd),
    Bound(K::SelectNextChar, C::kNextChar, true),
    Bound(K::SelectPreviousChar, C::kPreviousChar, true),
    Bound(K::SelectNextWord, C::kNextWord, true),
    Bound(K::SelectPreviousWord, C::kPreviousWord, true),
    Bound(K::SelectNextLine, C::kLineDown, true),
    Bound(K::SelectPreviousLine, C::kLineUp, true),
    Bound(K::SelectNextPage, C::kPageDown, true),
    Bound(K::SelectPreviousPage, C::kPageUp, true),
    Bound(K::SelectStartOfLine, C::kLineStart, true),
    Bound(K::SelectEndOfLine, C::kLineEnd, true),
    Bound(K::SelectStartOfBlock, C::kLineStart, true),
    Bound(K::SelectEndOfBlock, C::kLineEnd, true),
    Bound(K::SelectStartOfDocument, C::kTextStart, true),
    Bound(K::SelectEndOfDocument, C::kTextEnd, true),
    // Keys every platform's edit fields take that not every platform's key
    // bindings list.
    Pressed(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, C::kRedo),
    // Redo as on the desktops whose key bindings have it (KDE, Windows),
    // here on every desktop, as the README and the manual page say.
    Pressed(Qt::Key_Y, Qt::ControlModifier, C::kRedo),
    Pressed(Qt::Key_Insert, Qt::ControlModifier, C::kCopy),
    Pressed(Qt::Key_Delete, Qt::ShiftModifier, C::kCut),
    Pressed(Qt::Key_Insert, Qt::ShiftModifier, C::kPaste),
    Pressed(Qt::Key_Backspace, Qt::ShiftModifier, C::kBackspace),
    Pressed(Qt::Key_Backspace, Qt::NoModifier, C::kBackspace),
};

// The moves only a field of lines makes.
bool MovesAcrossLines(KeyCommand command) {
  switch (command) {
    case C::kLineUp:
    case C::kLineDown:
    case C::kPageUp:
    case C::kPageDown:
    case C::kTextStart:
    case C::kTextEnd:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<KeyAction> CommandFor(const QKeyEvent *event, bool multi_line) {
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  for (const KeyRow &row : kKeyMap) {
    const bool matches = row.standard != K::UnknownKey
                             ? event->matches(row.standard)
                             : event->key() == row.key && mods == row.modifiers;
    if (!matches) continue;
    if (!multi_line && MovesAcrossLines(row.command)) return std::nullopt;
    return KeyAction{row.command, row.select};
  }
  return std::nullopt;
}

bool IsTypedText(const QKeyEvent *event) {
  const QString text = event->text();
  if (text.isEmpty() || text.front().unicode() < 0x20 || text.front().unicode() == 0x7F) {
    return false;
  }
  const Qt::KeyboardModifiers mods = event->modifiers();
  return !(mods & Qt::ControlModifier) || (mods & Qt::AltModifier);
}

}  // namespace lettermill
