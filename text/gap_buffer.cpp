#include "gap_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "memory_guard.h"

namespace lettermill::text {

GapBuffer::~GapBuffer() { std::free(data_); }

GapBuffer::GapBuffer(GapBuffer &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      gap_start_(std::exchange(other.gap_start_, 0)),
      gap_end_(std::exchange(other.gap_end_, 0)) {}

GapBuffer &GapBuffer::operator=(GapBuffer &&other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    gap_start_ = std::exchange(other.gap_start_, 0);
    gap_end_ = std::exchange(other.gap_end_, 0);
  }
  return *this;
}

void GapBuffer::MoveGapTo(std::size_t pos) noexcept {
  const std::size_t gap = gap_end_ - gap_start_;
  if (pos < gap_start_) {
    std::memmove(data_ + pos + gap, data_ + pos, gap_start_ - pos);
  } else if (pos > gap_start_) {
    std::memmove(data_ + gap_start_, data_ + gap_end_, pos - gap_start_);
  }
  gap_start_ = pos;
  gap_end_ = pos + gap;
}

void GapBuffer::GrowFor(std::size_t total) {
  if (total <= capacity_) return;
  // Geometric growth keeps appending linear. realloc grows a large block in
  // place or by remapping its pages, which needs address space only for the
  // growth and copies nothing, so a large block takes smaller steps and
  // leaves more room to the rest of the program. When a step is not to be
  // had, ever smaller ones are tried, down to exactly what is needed: near
  // the end of memory each growth still takes at least half of the room
  // that is left, so the steps stay few.
  const std::size_t tail = capacity_ - gap_end_;
  constexpr std::size_t kLarge = std::size_t{64} << 20;
  constexpr std::size_t kSmallestStep = std::size_t{64} << 10;
  std::size_t extra = std::max(capacity_ / (capacity_ < kLarge ? 2 : 8), std::size_t{64});
  std::size_t grown = 0;
  char *data = nullptr;
  for (;;) {
    grown = std::max(total, capacity_ + extra);
    data = MayGrow(grown - capacity_) ? static_cast<char *>(std::realloc(data_, grown)) : nullptr;
    if (data) break;
    if (grown == total) throw std::bad_alloc();
    // Steps stop halving at kSmallestStep, then the exact need is tried:
    // growing by a few bytes at a time would cost a call per piece.
    extra = extra / 2 >= kSmallestStep ? extra / 2 : 0;
  }
  // Bytes behind the gap go to the new end.
  std::memmove(data + grown - tail, data + gap_end_, tail);
  data_ = data;
  gap_end_ = grown - tail;
  capacity_ = grown;
}

void GapBuffer::Reserve(std::size_t total) { GrowFor(total); }

void GapBuffer::Insert(std::size_t pos, std::string_view bytes) { Replace(pos, 0, bytes); }

void GapBuffer::Erase(std::size_t pos, std::size_t n) noexcept {
  pos = std::min(pos, size());
  n = std::min(n, size() - pos);
  if (n == 0) return;
  MoveGapTo(pos);
  gap_end_ += n;
}

void GapBuffer::Replace(std::size_t pos, std::size_t n, std::string_view bytes) {
  pos = std::min(pos, size());
  n = std::min(n, size() - pos);
  if (bytes.size() > n) GrowFor(size() - n + bytes.size());
  // Nothing below can fail.
  MoveGapTo(pos);
  gap_end_ += n;
  if (!bytes.empty()) std::memcpy(data_ + gap_start_, bytes.data(), bytes.size());
  gap_start_ += bytes.size();
}

void GapBuffer::Clear() noexcept {
  std::free(data_);
  data_ = nullptr;
  capacity_ = gap_start_ = gap_end_ = 0;
}

std::pair<std::string_view, std::string_view> GapBuffer::Spans(std::size_t pos,
                                                               std::size_t n) const {
  pos = std::min(pos, size());
  n = std::min(n, size() - pos);
  const std::size_t end = pos + n;
  const std::size_t gap = gap_end_ - gap_start_;
  if (end <= gap_start_) return {std::string_view(data_ + pos, n), {}};
  if (pos >= gap_start_) return {std::string_view(data_ + pos + gap, n), {}};
  return {std::string_view(data_ + pos, gap_start_ - pos),
          std::string_view(data_ + gap_end_, end - gap_start_)};
}

std::size_t GapBuffer::CopyTo(std::size_t pos, std::size_t n, char *out) const {
  const auto [first, second] = Spans(pos, n);
  if (!first.empty()) std::memcpy(out, first.data(), first.size());
  if (!second.empty()) std::memcpy(out + first.size(), second.data(), second.size());
  return first.size() + second.size();
}

std::string GapBuffer::Copy(std::size_t pos, std::size_t n) const {
  const auto [first, second] = Spans(pos, n);
  std::string out;
  out.reserve(first.size() + second.size());
  out.append(first).append(second);
  return out;
}

}  // namespace lettermill::text
