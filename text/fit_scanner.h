#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "advances.h"

namespace lettermill::text {

// How the wrap sums the advances of the bytes that fit on a line: 32 hex
// digits a step with AVX2 where the processor has it (the default), or
// eight bytes a step and then one at a time. Every form gives the same
// lines; the switch is there so that tests and the fuzzer reach each form
// on any processor. It is read at each scan, so set it before laying out.
//   SetFitScan(FitScan::kScalar);  // no AVX2 even where there is some
enum class FitScan { kWidest, kScalar };
void SetFitScan(FitScan form) noexcept;

// The forms this processor can run, the widest first: kWidest is left out
// where it would only be kScalar again.
//   for (FitScan form : FitScansHere()) { SetFitScan(form); ... }
std::span<const FitScan> FitScansHere() noexcept;

// Finds how far a line fits, by the advances of an AdvanceTable, without
// the rules of where a line breaks: those are the wrap's (WrapIndex). A
// byte is plain when only its advance matters to the wrap; a space, a CR
// and a byte of negative advance are not, and every scan stops in front
// of them.
class FitScanner {
 public:
  // Makes the tables for `advances`; allocates nothing.
  void SetAdvances(const AdvanceTable &advances) noexcept;

  // The advance of a plain byte, or -1 for one that is not.
  //   Plain(' ') == -1
  std::int32_t Plain(unsigned char b) const noexcept { return plain_[b]; }

  // Past the plain bytes from `p` that fit: each moves the pen `x`, which
  // may not pass `width`. Stops at `end`, at the first byte that would
  // pass the edge, or near a byte that is not plain; `near_special` then
  // says so (the byte is within the next eight), and the caller is better
  // off taking the next bytes one by one. Any `width` is good, below 0 too.
  //   x = 0; p = Fit(p, end, x, width, near);  // x <= width or p unmoved
  const unsigned char *Fit(const unsigned char *p, const unsigned char *end, std::int64_t &x,
                           std::int64_t width, bool &near_special) const noexcept;

  // Past the bytes from `p` up to `limit` whose plain advance is `a` >= 0,
  // however far the line's edge: a run that the wrap lays out by
  // arithmetic. A negative `a` matches nothing.
  const unsigned char *SkipRun(const unsigned char *p, const unsigned char *limit,
                               std::int32_t a) const noexcept;

  // Whether the kLongRun bytes behind the one at `p` all have plain
  // advance `a`: then a run at the edge is worth laying out by arithmetic.
  static constexpr std::ptrdiff_t kLongRun = 32;
  bool LongRunAhead(const unsigned char *p, const unsigned char *end,
                    std::int32_t a) const noexcept;

 private:
  // Whether the eight bytes at `q` all have plain advance `a`.
  bool EightOf(const unsigned char *q, std::int32_t a) const noexcept {
    return ((plain_[q[0]] ^ a) | (plain_[q[1]] ^ a) | (plain_[q[2]] ^ a) | (plain_[q[3]] ^ a) |
            (plain_[q[4]] ^ a) | (plain_[q[5]] ^ a) | (plain_[q[6]] ^ a) | (plain_[q[7]] ^ a)) == 0;
  }

  AdvanceTable plain_{};
  // The advances of bytes 0x30-0x4F (the digits and the upper-case
  // letters) less the least advance of a hex digit, 0xFF for a byte they
  // cannot hold: a line of hex is summed 32 bytes at a time by them, while
  // every hex digit can be taken (hex_rows_sum_).
  std::array<std::uint8_t, 32> hex_rows_{};
  std::int32_t hex_rows_base_ = 0;
  bool hex_rows_sum_ = false;
  // The bytes of the digits' advance, as a set for the wide scan of a run:
  // a line of hex digits is a run of them.
  std::int32_t digits_advance_ = 0;
  std::array<std::uint8_t, 32> digits_rows_{};
};

}  // namespace lettermill::text
