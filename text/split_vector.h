#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "memory_guard.h"

namespace lettermill::text {

// How a SplitVector takes a larger block. kRemapped grows it with realloc,
// in place or by remapping its pages, which needs address space only for
// the growth and copies nothing: for the text's bytes, the largest block.
// kFresh takes a new block from operator new beside the old one and copies:
// for the smaller arrays, whose allocations the program's out-of-memory
// handling (and any replacement of the global allocator) can then see.
enum class Storage { kRemapped, kFresh };

// Elements in one block with a gap at the last place they changed, so that
// changes near one another move only the elements between them: the text's
// bytes and the wrap's line starts. Indices are logical, 0 to size(); the
// gap stands in front of element gap().
//
// Reserve() is the only call that allocates, and it gives the strong
// guarantee: when it throws std::bad_alloc, nothing has changed. Every other
// call is noexcept and needs the room it uses to be there already, so a
// holder can take all the memory an edit needs first and then change
// nothing that can fail.
//
//   SplitVector<char> v;
//   v.Reserve(4);
//   v.PutAtGap("abd", 3);  // "abd", the gap behind 'd'
//   v.MoveGapTo(2);        // the gap between 'b' and 'd'
//   v.PutAtGap("c", 1);    // "abcd"
template <typename T, Storage kStorage = Storage::kRemapped>
class SplitVector {
  static_assert(std::is_trivially_copyable_v<T>, "the block moves by realloc and memmove");

 public:
  SplitVector() = default;
  ~SplitVector() { Free(data_ - head_); }
  SplitVector(const SplitVector &) = delete;
  SplitVector &operator=(const SplitVector &) = delete;
  SplitVector(SplitVector &&other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        head_(std::exchange(other.head_, 0)),
        cap_(std::exchange(other.cap_, 0)),
        gap_start_(std::exchange(other.gap_start_, 0)),
        gap_end_(std::exchange(other.gap_end_, 0)) {}
  SplitVector &operator=(SplitVector &&other) noexcept {
    if (this != &other) {
      Free(data_ - head_);
      data_ = std::exchange(other.data_, nullptr);
      head_ = std::exchange(other.head_, 0);
      cap_ = std::exchange(other.cap_, 0);
      gap_start_ = std::exchange(other.gap_start_, 0);
      gap_end_ = std::exchange(other.gap_end_, 0);
    }
    return *this;
  }

  std::size_t size() const { return cap_ - (gap_end_ - gap_start_); }
  // All the room there is: the elements, the gap and the room in front.
  std::size_t capacity() const { return head_ + cap_; }
  // Free room in front of the first element (text storage only): an edit
  // near the start can take it, or give to it, instead of moving the gap
  // to it.
  std::size_t head() const { return head_; }
  // Elements in front of the gap, and the free room in it.
  std::size_t gap() const { return gap_start_; }
  std::size_t room() const { return gap_end_ - gap_start_; }
  // Elements behind the gap.
  std::size_t behind() const { return cap_ - gap_end_; }

  const T &operator[](std::size_t i) const {
    return data_[i < gap_start_ ? i : i + (gap_end_ - gap_start_)];
  }
  T &operator[](std::size_t i) { return data_[i < gap_start_ ? i : i + (gap_end_ - gap_start_)]; }
  // The elements in front of the gap, [0, gap()), and behind it, in order.
  const T *front_data() const { return data_; }
  const T *back_data() const { return data_ + gap_end_; }
  // The first element behind the gap; behind() must not be 0.
  const T &FirstBehind() const { return data_[gap_end_]; }

  // Moves the gap in front of element `pos` (clamped to size()).
  void MoveGapTo(std::size_t pos) noexcept {
    pos = std::min(pos, size());
    const std::size_t gap = gap_end_ - gap_start_;
    if (pos < gap_start_) {
      std::memmove(data_ + pos + gap, data_ + pos, (gap_start_ - pos) * sizeof(T));
    } else if (pos > gap_start_) {
      std::memmove(data_ + gap_start_, data_ + gap_end_, (pos - gap_start_) * sizeof(T));
    }
    gap_start_ = pos;
    gap_end_ = pos + gap;
  }
  // The same, for a holder that keeps elements in front of the gap in one
  // form and behind it in another: each element that crosses the gap, in
  // either direction, becomes cross(element).
  template <typename Cross>
  void MoveGapTo(std::size_t pos, Cross cross) noexcept {
    pos = std::min(pos, size());
    while (gap_start_ > pos) data_[--gap_end_] = cross(data_[--gap_start_]);
    while (gap_start_ < pos) data_[gap_start_++] = cross(data_[gap_end_++]);
  }

  // Replaces the elements [pos, pos + n), which stand in front of the gap,
  // with the `k` at `p`, by moving the `pos` elements in front of them
  // into the room in front or out of it; k <= n + head(). The gap stays
  // where it is.
  void EditFront(std::size_t pos, std::size_t n, const T *p, std::size_t k) noexcept {
    const auto grow = static_cast<std::ptrdiff_t>(k) - static_cast<std::ptrdiff_t>(n);
    T *const data = data_ - grow;
    if (pos != 0) std::memmove(data, data_, pos * sizeof(T));
    if (k != 0) std::memcpy(data + pos, p, k * sizeof(T));
    data_ = data;
    head_ -= static_cast<std::size_t>(grow);
    gap_start_ += static_cast<std::size_t>(grow);
    gap_end_ += static_cast<std::size_t>(grow);
    cap_ += static_cast<std::size_t>(grow);
  }

  // Writes `n` elements into the gap, in front of gap(); room() >= n.
  void PutAtGap(const T *p, std::size_t n) noexcept {
    if (n != 0) std::memcpy(data_ + gap_start_, p, n * sizeof(T));
    gap_start_ += n;
  }
  // The gap's first element, for a writer that fills the room in place,
  // and the step that then takes `n` of the written elements in front of
  // the gap; room() >= n.
  T *gap_data() { return data_ + gap_start_; }
  void TakeWrittenAtGap(std::size_t n) noexcept { gap_start_ += n; }
  void PushAtGap(const T &value) noexcept { data_[gap_start_++] = value; }
  // Drops `n` elements just in front of the gap, or just behind it.
  void DropBeforeGap(std::size_t n) noexcept { gap_start_ -= std::min(n, gap_start_); }
  void DropBehindGap(std::size_t n) noexcept { gap_end_ += std::min(n, behind()); }
  // Drops every element and keeps the storage.
  void Empty() noexcept {
    gap_start_ = 0;
    gap_end_ = cap_;
  }
  // Drops every element and the storage.
  void Clear() noexcept {
    Free(data_ - head_);
    data_ = nullptr;
    head_ = cap_ = gap_start_ = gap_end_ = 0;
  }

  // Makes room for `total` elements in all. Grows geometrically, so that
  // adding at the end stays linear; a large block takes smaller steps,
  // since realloc grows it in place or by remapping its pages and needs
  // address space only for the growth. When a step is not to be had (the
  // allocator or text::MayGrow says no), ever smaller ones are tried down
  // to exactly `total`: near the end of memory each growth still takes at
  // least half of the room that is left, so the steps stay few. Throws
  // std::bad_alloc, changing nothing, when not even `total` can be had.
  //
  // Text storage (bytes, remapped) that starts large keeps kHeadroom in
  // front of its first element, address space that is never touched until
  // an edit near the start takes it: typing at the start of a long text
  // that was appended to, with the gap at its end, then moves the bytes in
  // front of the caret rather than the whole text. The elements take that
  // room instead of growing when they fit with it and the block cannot grow
  // or the elements in front of the gap are fewer than half the room:
  // the ones in front of the gap move back to the start of the block.
  void Reserve(std::size_t total) {
    if (total <= cap_) return;
    if (total <= head_ + cap_ && 2 * gap_start_ <= head_) {
      // Cheaper than growing: the room is mostly what deletions near the
      // start gave back, and the bytes to move are few beside it.
      TakeHeadroom();
      return;
    }
    constexpr std::size_t kMost =
        static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T);
    if (total > kMost) throw std::bad_alloc();
    constexpr std::size_t kLarge = (std::size_t{64} << 20) / sizeof(T);
    constexpr std::size_t kSmallestStep =
        std::max<std::size_t>((std::size_t{64} << 10) / sizeof(T), 1);
    constexpr std::size_t kFirstStep = std::max<std::size_t>(64 / sizeof(T), 16);
    std::size_t extra = std::max(cap_ / (cap_ < kLarge ? 2 : 8), kFirstStep);
    std::size_t grown = 0;
    T *data = nullptr;
    const bool text = kStorage == Storage::kRemapped && sizeof(T) == 1;
    const std::size_t head = text && data_ == nullptr && total >= kHeadroom ? kHeadroom : head_;
    for (;;) {
      grown = std::max(total, extra > kMost - cap_ - head ? kMost - head : cap_ + extra);
      data = Grow(grown, head);
      if (data) break;
      if (grown == total) {
        if (total > head_ + cap_) throw std::bad_alloc();
        TakeHeadroom();
        return;
      }
      // Steps stop halving at kSmallestStep, then the exact need is tried:
      // growing by a few elements at a time would cost a call per piece.
      extra = extra / 2 >= kSmallestStep ? extra / 2 : 0;
    }
    // Elements behind the gap go to the new end.
    const std::size_t tail = cap_ - gap_end_;
    if constexpr (kStorage == Storage::kRemapped) {
      std::memmove(data + grown - tail, data + gap_end_, tail * sizeof(T));
    } else {
      if (gap_start_ != 0) std::memcpy(data, data_, gap_start_ * sizeof(T));
      if (tail != 0) std::memcpy(data + grown - tail, data_ + gap_end_, tail * sizeof(T));
      Free(data_ - head_);
    }
    data_ = data;
    head_ = head;
    gap_end_ = grown - tail;
    cap_ = grown;
  }

  // Gives back most of the room when the elements take less than a
  // quarter of it and at least kLeastGivenBack bytes would go: the block
  // shrinks to twice the elements. The elements and the gap's place stay
  // (elements do not cross the gap); the room in front goes. Never fails:
  // when no smaller block is to be had, the old one stays. Afterwards,
  // growing back needs memory again (Reserve), so a holder that relies on
  // its room to take an edit back calls this only once nothing will be.
  //   v.DropBehindGap(v.size());  // 64 MiB of room, no element
  //   v.GiveBackRoom();           // capacity() is 0
  void GiveBackRoom() noexcept {
    const std::size_t n = size();
    if (capacity() < 4 * n || (capacity() - 2 * n) * sizeof(T) < kLeastGivenBack) return;
    if (n == 0) {
      Clear();
      return;
    }
    const std::size_t kept = 2 * n, tail = behind(), kept_gap_end = kept - tail;
    if constexpr (kStorage == Storage::kRemapped) {
      // In the block: the elements in front go to its start, the ones
      // behind the gap down to the new end, and the rest is cut off.
      TakeHeadroom();
      if (tail != 0) std::memmove(data_ + kept_gap_end, data_ + gap_end_, tail * sizeof(T));
      gap_end_ = kept_gap_end;
      cap_ = kept;
      // A shrinking realloc keeps the bytes; should it fail, the larger
      // block, whole, stays.
      if (auto *shrunk = static_cast<T *>(std::realloc(data_, kept * sizeof(T)))) data_ = shrunk;
    } else {
      T *fresh = nullptr;
      try {
        fresh = static_cast<T *>(::operator new(kept * sizeof(T)));
      } catch (const std::bad_alloc &) {
        return;
      }
      if (gap_start_ != 0) std::memcpy(fresh, data_, gap_start_ * sizeof(T));
      if (tail != 0) std::memcpy(fresh + kept_gap_end, data_ + gap_end_, tail * sizeof(T));
      Free(data_ - head_);
      data_ = fresh;
      head_ = 0;
      gap_end_ = kept_gap_end;
      cap_ = kept;
    }
  }
  // The least room worth giving back: below it, keeping the block costs
  // less than growing it again.
  static constexpr std::size_t kLeastGivenBack = std::size_t{1} << 20;

  // The room in front that text storage which starts large keeps.
  static constexpr std::size_t kHeadroom =
      std::max<std::size_t>((std::size_t{64} << 10) / sizeof(T), 1);

 private:
  // The room in front becomes part of the gap: the elements in front of
  // the gap move back to the start of the block.
  void TakeHeadroom() noexcept {
    T *const base = data_ - head_;
    if (gap_start_ != 0) std::memmove(base, data_, gap_start_ * sizeof(T));
    data_ = base;
    gap_end_ += head_;
    cap_ += head_;
    head_ = 0;
  }

  // A block of `grown` elements behind `head` of room, or nullptr; the old
  // block stays as it is either way, except that realloc may have moved it
  // into the new one. Returns where the elements start.
  T *Grow(std::size_t grown, std::size_t head) noexcept {
    if constexpr (kStorage == Storage::kRemapped) {
      if (!MayGrow((grown - cap_) * sizeof(T))) return nullptr;
      T *const base = static_cast<T *>(std::realloc(data_ - head_, (head + grown) * sizeof(T)));
      return base ? base + head : nullptr;
    } else {
      // The new block stands beside the old one until the copy is done.
      // The plain form, which every replacement of the allocator has.
      (void)head;  // no room in front
      if (!MayGrow(grown * sizeof(T))) return nullptr;
      try {
        return static_cast<T *>(::operator new(grown * sizeof(T)));
      } catch (const std::bad_alloc &) {
        return nullptr;
      }
    }
  }
  static void Free(T *data) noexcept {
    if constexpr (kStorage == Storage::kRemapped) {
      std::free(data);
    } else {
      ::operator delete(data);
    }
  }

  T *data_ = nullptr;
  std::size_t head_ = 0;  // room in front of data_, within the block
  std::size_t cap_ = 0;
  std::size_t gap_start_ = 0, gap_end_ = 0;
};

}  // namespace lettermill::text
