#pragma once

#include <array>
#include <cstddef>

namespace lettermill::text {

// The places a budgeted re-wrap of a WrapIndex left behind: stretches
// [lo, hi] of positions, where a line that starts may not lead to the
// start after it. Sorted and apart; their number is bounded, and the two
// nearest neighbours merge when it would grow past it, which costs more
// lines to re-wrap later but never a wrong layout. Allocates nothing.
class PendingStretches {
 public:
  struct Stretch {
    std::size_t lo = 0, hi = 0;
  };
  static constexpr std::size_t kMost = 8;

  bool empty() const noexcept { return count_ == 0; }
  // The first stretch; only when not empty().
  Stretch First() const noexcept { return stretches_[0]; }
  // Whether a line that starts at `start` lies in a stretch.
  //   Add(4, 9); Holds(9) == true; Holds(10) == false
  bool Holds(std::size_t start) const noexcept;

  // Lines that start in [lo, hi] may not lead on; `lo` <= `hi`. Joins the
  // stretches it meets or touches.
  //   Add(4, 9); Add(10, 12);  // one stretch, [4, 12]
  void Add(std::size_t lo, std::size_t hi) noexcept;
  // Every line that starts in [start, end) now leads to the start after
  // it: the stretches give up those places (one around them stays whole,
  // which is more than needed and never wrong).
  void Mended(std::size_t start, std::size_t end) noexcept;
  // `removed` bytes at `pos` became `inserted` ones: the places behind
  // them move, the ones inside go to `pos`.
  void Moved(std::size_t pos, std::size_t removed, std::size_t inserted) noexcept;

 private:
  std::array<Stretch, kMost> stretches_{};
  std::size_t count_ = 0;
};

}  // namespace lettermill::text
