#pragma once

// What a paste takes from a clipboard, whoever serves it (this process's
// FieldMime, the toolkit, or another program over X11), and the MIME type
// under which the fields carry their exact bytes.

#include <QByteArray>
#include <QString>

namespace lettermill {

// The MIME type under which the fields carry their exact bytes.
inline constexpr char kFieldBytesMimeType[] = "application/x-lettermill-cp1251";

// Which field foreign text is made for: one line, or lines.
enum class FieldLines { kOne, kMany };

// What a paste got: the exact bytes of a field (`exact`), or foreign text,
// as characters or, made for a field as it came (`held`), as the bytes the
// field keeps. All empty when nothing came (no owner, a silent owner,
// nothing pastable), and then `out_of_memory` when it was there but the
// room for it was not: the field says so as for any edit that runs out of
// memory.
struct Pasted {
  bool exact = false;
  bool held = false;
  bool out_of_memory = false;
  QByteArray bytes;
  QString text;
  bool empty() const { return bytes.isEmpty() && text.isEmpty(); }
  // Nothing, because the room for what was there ran out.
  static Pasted NoRoom() {
    Pasted pasted;
    pasted.out_of_memory = true;
    return pasted;
  }
};

}  // namespace lettermill
