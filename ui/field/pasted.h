#pragma once

// What a paste takes from a clipboard, whoever serves it (this process's
// FieldMime, the toolkit, or another program over X11), and the MIME type
// under which the fields carry their exact bytes.

#include <QByteArray>
#include <QString>
#include <cassert>
#include <string_view>
#include <utility>

#include "gap_buffer.h"

namespace lettermill {

// The MIME type under which the fields carry their exact bytes.
inline constexpr char kFieldBytesMimeType[] = "application/x-lettermill-cp1251";

// Which field foreign text is made for: one line, or lines.
enum class FieldLines { kOne, kMany };

// What a paste got: the exact bytes of a field (`exact`), or foreign text,
// as characters or, made for a field as it came (`held`), as the bytes the
// field keeps, in storage its text can take over (`kept`). All empty when nothing came (no owner, a silent owner,
// nothing pastable), and then `out_of_memory` when it was there but the
// room for it was not: the field says so as for any edit that runs out of
// memory.
struct Pasted {
  bool exact = false;
  bool held = false;
  bool out_of_memory = false;
  QByteArray bytes;
  text::GapBuffer kept;
  QString text;
  bool empty() const { return bytes.isEmpty() && kept.empty() && text.isEmpty(); }
  // Nothing, because the room for what was there ran out.
  static Pasted NoRoom() {
    Pasted pasted;
    pasted.out_of_memory = true;
    return pasted;
  }
};

// The bytes a paste or a drop puts into a field: in a QByteArray, or, for
// text made for the field as it came, in one stretch of storage that the
// field's text can take over as it is (TextModel::ReplaceAll), rather than
// copy.
//   TakenBytes taken = clipboard.Taken(QClipboard::Clipboard);
//   if (text::GapBuffer *storage = taken.Storage()) model.ReplaceAll(std::move(*storage));
class TakenBytes {
 public:
  TakenBytes() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): most bytes come this way.
  TakenBytes(QByteArray bytes) : bytes_(std::move(bytes)) {}
  // `kept` must hold its bytes in one stretch, as EnteringText leaves them.
  explicit TakenBytes(text::GapBuffer kept) : kept_(std::move(kept)) {
    assert(kept_.Spans().second.empty());
  }

  std::string_view view() const {
    if (!kept_.empty()) return kept_.Spans().first;
    return {bytes_.constData(), static_cast<std::size_t>(bytes_.size())};
  }
  bool isEmpty() const { return view().empty(); }
  // The storage that holds view()'s bytes; nullptr when a QByteArray does.
  text::GapBuffer *Storage() { return kept_.empty() ? nullptr : &kept_; }

 private:
  QByteArray bytes_;
  text::GapBuffer kept_;
};

}  // namespace lettermill
