/*
 * Carries out edits on the split storage in v_ by one of two routes. Erase and Replace clamp the
 * range, then offer it to EditFront; if that declines, the gap moves to the edit and the old bytes
 * behind it are dropped before new ones go in. Reads cut the range at the gap in Spans, and CopyTo
 * and Copy join the pieces.
 */
#include "gap_buffer.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "prefault.h"

namespace lettermill::text {

GapBuffer::~GapBuffer() = default;
GapBuffer::GapBuffer(GapBuffer &&other) noexcept = default;
GapBuffer &GapBuffer::operator=(GapBuffer &&other) noexcept = default;

void GapBuffer::Reserve(std::size_t total) { v_.Reserve(total); }

void GapBuffer::Insert(std::size_t pos, std::string_view bytes) { Replace(pos, 0, bytes); }

bool GapBuffer::EditFront(std::size_t pos, std::size_t n, std::string_view bytes) noexcept {
  // Worth it when the bytes in front of the edit are fewer than the ones
  // between it and the gap, and the room in front takes what the edit adds.
  const std::size_t end = pos + n, gap = v_.gap();
  // The first test also keeps gap - end from wrapping. With the gap at 100, putting 5 bytes over 2
  // at 10 weighs 88 against 15 and goes on; the room in front must then hold 3 more.
  if (end > gap || gap - end <= pos + bytes.size()) return false;
  if (bytes.size() > n && bytes.size() - n > v_.head()) return false;
  v_.EditFront(pos, n, bytes.data(), bytes.size());
  return true;
}

void GapBuffer::Erase(std::size_t pos, std::size_t n) noexcept {
  pos = std::min(pos, size());
  n = std::min(n, size() - pos);
  if (n == 0) return;
  if (EditFront(pos, n, {})) return;
  v_.MoveGapTo(pos);
  v_.DropBehindGap(n);
}

void GapBuffer::Replace(std::size_t pos, std::size_t n, std::string_view bytes) {
  pos = std::min(pos, size());
  n = std::min(n, size() - pos);
  if (EditFront(pos, n, bytes)) return;
  // Only growth needs room, as dropped bytes make way for as many new ones. Reserving before
  // anything moves leaves the text whole if this throws.
  if (bytes.size() > n) v_.Reserve(size() - n + bytes.size());
  // Nothing below can fail.
  v_.MoveGapTo(pos);
  v_.DropBehindGap(n);
  Prefault(v_.front_data() + v_.gap(), bytes.size());
  v_.PutAtGap(bytes.data(), bytes.size());
}

char *GapBuffer::AppendRoom(std::size_t n) {
  v_.Reserve(size() + n);
  // Nothing below can fail.
  v_.MoveGapTo(size());
  return v_.gap_data();
}

void GapBuffer::AppendWritten(std::size_t n) noexcept {
  assert(v_.gap() == size() && v_.room() >= n);
  v_.TakeWrittenAtGap(n);
}

void GapBuffer::Clear() noexcept { v_.Clear(); }

void GapBuffer::GiveBackRoom() noexcept { v_.GiveBackRoom(); }

std::pair<std::string_view, std::string_view> GapBuffer::Spans(std::size_t pos,
                                                               std::size_t n) const {
  pos = std::min(pos, size());
  n = std::min(n, size() - pos);
  const std::size_t end = pos + n, gap = v_.gap();
  const char *front = v_.front_data(), *back = v_.back_data();
  if (end <= gap) return {std::string_view(front + pos, n), {}};
  if (pos >= gap) return {std::string_view(back + (pos - gap), n), {}};
  // With the gap at 4, [2, 7) gives two bytes from the front and three from the back.
  return {std::string_view(front + pos, gap - pos), std::string_view(back, end - gap)};
}

std::size_t GapBuffer::CopyTo(std::size_t pos, std::size_t n, char *out) const {
  const auto [first, second] = Spans(pos, n);
  // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
  if (!first.empty()) std::memcpy(out, first.data(), first.size());
  if (!second.empty()) std::memcpy(out + first.size(), second.data(), second.size());
  return first.size() + second.size();
}

std::string GapBuffer::Copy(std::size_t pos, std::size_t n) const {
  const auto [first, second] = Spans(pos, n);
  std::string out;
  out.reserve(first.size() + second.size());
  // The reserve above fixes the storage, so the appends fill these same pages.
  Prefault(out.data(), first.size() + second.size());
  out.append(first).append(second);
  return out;
}

}  // namespace lettermill::text
