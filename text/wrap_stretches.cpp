/*
 * Upkeep of the sorted, disjoint position ranges that a later re-wrap still has to visit, held in
 * a fixed array. Add does the merging and keeps the order and the bound. Moved rebuilds the list
 * through Add after an edit, while Mended trims or drops ranges in place.
 */
#include "wrap_stretches.h"

#include <algorithm>

namespace lettermill::text {

bool PendingStretches::Holds(std::size_t start) const noexcept {
  for (std::size_t k = 0; k < count_; ++k) {
    if (stretches_[k].lo <= start && start <= stretches_[k].hi) return true;
  }
  return false;
}

void PendingStretches::Add(std::size_t lo, std::size_t hi) noexcept {
  std::size_t k = 0;
  while (k < count_ && stretches_[k].hi + 1 < lo) ++k;
  // stretches_[k] is the first that reaches `lo` or lies behind it.
  std::size_t e = k;
  while (e < count_ && stretches_[e].lo <= hi + 1) {
    lo = std::min(lo, stretches_[e].lo);
    hi = std::max(hi, stretches_[e].hi);
    ++e;
  }
  if (e == k && count_ == kMost) {
    // No room: the two nearest neighbours become one.
    std::size_t best = 0;
    for (std::size_t i = 1; i + 1 < count_; ++i) {
      if (stretches_[i + 1].lo - stretches_[i].hi < stretches_[best + 1].lo - stretches_[best].hi)
        best = i;
    }
    stretches_[best].hi = stretches_[best + 1].hi;
    std::copy(stretches_.begin() + best + 2, stretches_.begin() + count_,
              stretches_.begin() + best + 1);
    --count_;
    // The joined pair may now cover or touch [lo, hi], so the search starts over. count_ is one
    // below kMost by then, so this recurses only once.
    return Add(lo, hi);
  }
  // [k, e) merge into one at k.
  if (e == k) {
    std::copy_backward(stretches_.begin() + k, stretches_.begin() + count_,
                       stretches_.begin() + count_ + 1);
    ++count_;
  } else {
    std::copy(stretches_.begin() + e, stretches_.begin() + count_, stretches_.begin() + k + 1);
    count_ -= e - k - 1;
  }
  stretches_[k] = Stretch{lo, hi};
}

void PendingStretches::Mended(std::size_t start, std::size_t end) noexcept {
  std::size_t kept = 0;
  for (std::size_t k = 0; k < count_; ++k) {
    Stretch s = stretches_[k];
    if (s.hi >= start && s.lo < end) {
      if (s.lo < start && s.hi >= end) {
        // Around the mended lines on both sides: kept whole, which is more
        // than needed and never wrong.
      } else if (s.lo < start) {
        // s.lo < start here, so start is at least 1 and the subtraction cannot wrap.
        s.hi = start - 1;
      } else if (s.hi >= end) {
        s.lo = end;
      } else {
        continue;
      }
    }
    stretches_[kept++] = s;
  }
  count_ = kept;
}

void PendingStretches::Moved(std::size_t pos, std::size_t removed, std::size_t inserted) noexcept {
  // Keeps the order of positions, so lo <= hi still holds. With pos 5, removed 3 and inserted 1,
  // 10 becomes 8 and 6 becomes 5.
  auto moved = [&](std::size_t x) {
    return x <= pos ? x : x >= pos + removed ? x - removed + inserted : pos;
  };
  const std::size_t count = count_;
  const std::array<Stretch, kMost> old = stretches_;
  count_ = 0;
  // Ranges that meet after the move are joined again by Add, which overwrites stretches_, hence
  // the copy.
  for (std::size_t k = 0; k < count; ++k) Add(moved(old[k].lo), moved(old[k].hi));
}

}  // namespace lettermill::text
