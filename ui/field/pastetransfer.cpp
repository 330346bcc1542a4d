#include "pastetransfer.h"

#include <malloc.h>

#include <QString>
#include <algorithm>
#include <new>
#include <utility>

#include "memoryroom.h"

namespace lettermill {

QString DecodedText(EnteringText::Encoding encoding, const QByteArray &bytes) {
  return encoding == EnteringText::Encoding::kLatin1 ? QString::fromLatin1(bytes)
                                                     : QString::fromUtf8(bytes);
}

bool PasteTransfer::BytesSink::Expect(std::size_t bytes) { return Reserve(bytes); }

bool PasteTransfer::BytesSink::Grow(std::size_t total) {
  if (total <= static_cast<std::size_t>(data.capacity())) return true;
  // Growing copies the bytes once, the new block beside the old: by
  // doubling, so that a transfer of unknown size does it seldom.
  return Reserve(std::max(total, 2 * static_cast<std::size_t>(data.size())));
}

bool PasteTransfer::BytesSink::Reserve(std::size_t bytes) {
  if (!RoomToGrow(bytes * (copies_ + 1))) return false;
  try {
    data.reserve(static_cast<qsizetype>(bytes));
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

void PasteTransfer::BytesSink::Append(std::string_view bytes) {
  data.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

bool PasteTransfer::EnteringSink::Expect(std::size_t bytes) {
  try {
    entering_.Reserve(bytes);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

PasteTransfer::PasteTransfer(bool exact, std::optional<FieldLines> lines,
                             EnteringText::Encoding encoding)
    : exact_(exact), encoding_(encoding), bytes_(exact || lines ? 0 : 2) {
  if (!exact && lines) {
    entering_.emplace(encoding, *lines == FieldLines::kMany);
    held_.emplace(*entering_);
  }
}

x11::TransferSink &PasteTransfer::Sink() {
  return held_ ? static_cast<x11::TransferSink &>(*held_) : bytes_;
}

Pasted PasteTransfer::Finish() && {
  Pasted pasted;
  pasted.exact = exact_;
  if (entering_) {
    pasted.kept = std::move(*entering_).Finish();
    pasted.held = true;
  } else if (exact_) {
    pasted.bytes = std::move(bytes_.data);
  } else {
    pasted.text = DecodedText(encoding_, bytes_.data);
  }
  return pasted;
}

Pasted PasteTransfer::NoRoom() {
  bytes_.data = QByteArray();
  held_.reset();
  entering_.reset();
  // What the pieces took is free but still the heap's: the room comes back
  // only once the heap gives it up.
  malloc_trim(0);
  return Pasted::NoRoom();
}

}  // namespace lettermill
