#pragma once

// Which key press gives which command: one table, for both fields. What a
// command then does is the FieldController's.

#include <optional>

class QKeyEvent;

namespace lettermill {

// Every command a key can give.
enum class KeyCommand {
  kUndo,
  kRedo,
  kCopy,
  kCut,
  kPaste,
  kSelectAll,
  kDelete,
  kBackspace,
  kDeleteWordBack,
  kDeleteWordForward,
  kNewLine,
  kNextChar,
  kPreviousChar,
  kNextWord,
  kPreviousWord,
  kLineUp,
  kLineDown,
  kPageUp,
  kPageDown,
  kLineStart,
  kLineEnd,
  kTextStart,
  kTextEnd,
};

struct KeyAction {
  KeyCommand command;
  bool select = false;  // the command extends the selection
};

// The command `event` gives: the platform's key bindings first, then the
// keys every platform's edit fields take that not every platform's
// bindings list (Ctrl+Shift+Z, Ctrl+Insert, Shift+Delete, Shift+Insert,
// Backspace with or without Shift). Nothing for any other key, typed text
// included. A one-line field (`multi_line` false) has no lines, pages or
// text to move through but its one line: there, the line, page and
// whole-text moves give nothing either, as a line edit leaves them be.
//   Ctrl+Z gives {kUndo}; Shift+Right gives {kNextChar, select}
//   Up gives {kLineUp} with `multi_line`, nothing without it
std::optional<KeyAction> CommandFor(const QKeyEvent *event, bool multi_line);

// Whether a key press types its text: it has a printable character and no
// Ctrl, unless with Alt (AltGr arrives as Ctrl+Alt on some keyboards).
//   "a" with no modifier: true; "a" with Ctrl: false; "\t": false
bool IsTypedText(const QKeyEvent *event);

}  // namespace lettermill
