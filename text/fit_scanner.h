#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "advances.h"

namespace lettermill::text {

// How the wrap sums the advances of the bytes that fit on a line: 32 hex
// digits a step with AVX2 where the processor has it (the default), or
// eight bytes a step and then one at a time. Every form gives the same
// lines; the switch is there so that tests and the fuzzer reach each form
// on any processor. A scanner takes the form when it takes its advances
// (a WrapIndex at its Rebuild), so set it before laying out.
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
  // Makes the tables for `advances`, in the form SetFitScan set last;
  // allocates nothing.
  void SetAdvances(const AdvanceTable &advances) noexcept;

  // The advance of a plain byte, or -1 for one that is not.
  //   Plain(' ') == -1
  std::int32_t Plain(unsigned char b) const noexcept { return plain_[b]; }

  // Where the last space a Fit passed was: the byte behind it, or nullptr
  // if it passed none, and the pen there.
  struct SpacePassed {
    const unsigned char *behind = nullptr;
    std::int64_t x = 0;
  };

  // Past the bytes from `p` that fit, plain ones and spaces: each moves the
  // pen `x`, which may not pass `width`. Stops at `end`, at the first byte
  // that would pass the edge, or near a CR or a byte of negative advance;
  // `near_special` then says so (the byte is within the next eight), and
  // the caller is better off taking the next bytes one by one. The spaces
  // it passes are the places a line may break: `space` tells of the last.
  // Any `width` is good, below 0 too.
  //   x = 0; p = Fit(p, end, x, width, near, space);  // x <= width or p unmoved
  inline const unsigned char *Fit(const unsigned char *p, const unsigned char *end, std::int64_t &x,
                                  std::int64_t width, bool &near_special,
                                  SpacePassed &space) const noexcept;

  // Whether HexLines can take any bytes: AVX2, and every hex digit's
  // advance on the scale of the sums of hex rows.
  bool TakesHexLines() const noexcept { return sum_hex_rows_; }

  // Past the bytes from `p` of the two rows of hex (0x30-0x4F, a line of
  // an encoding's digits), laid out as the wrap lays out a line with no
  // space on it: the pen `x` moves by each byte, and the first byte that
  // would pass `width` starts a new line (x 0 there), unless it is the
  // first of its line (`line_here` says whether the line starts at `p`).
  // Writes each byte that starts a line to `starts`, `count` of them, at
  // most `most` (at least 1). Stops short of `end` by less than 32, in
  // front of 32 bytes that hold another byte, or once `starts` is full;
  // returns at once when !TakesHexLines().
  //   x = 0; p = HexLines(p, end, x, width, true, starts, 64, count);
  const unsigned char *HexLines(const unsigned char *p, const unsigned char *end, std::int64_t &x,
                                std::int64_t width, bool line_here, const unsigned char **starts,
                                std::size_t most, std::size_t &count) const noexcept;

  // Past the bytes from `p` up to `limit` whose plain advance is `a` >= 0,
  // however far the line's edge: a run that the wrap lays out by
  // arithmetic. A negative `a` matches nothing.
  inline const unsigned char *SkipRun(const unsigned char *p, const unsigned char *limit,
                                      std::int32_t a) const noexcept;

  // Whether the kLongRun bytes behind the one at `p` all have plain
  // advance `a`: then a run at the edge is worth laying out by arithmetic.
  static constexpr std::ptrdiff_t kLongRun = 32;
  inline bool LongRunAhead(const unsigned char *p, const unsigned char *end,
                           std::int32_t a) const noexcept;

 private:
  // The spaces among the eight bytes at `q`, as the word they make read
  // from memory with 0x80 in each space's byte and 0 elsewhere.
  static std::uint64_t SpacesIn(const unsigned char *q) noexcept {
    std::uint64_t v;
    std::memcpy(&v, q, 8);
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    const std::uint64_t t = v ^ 0x2020202020202020ULL;  // a space's byte is 0 now
    return ~(((t & kLow7) + kLow7) | t | kLow7);
  }

  // Whether the eight bytes at `q` all have plain advance `a`.
  bool EightOf(const unsigned char *q, std::int32_t a) const noexcept {
    return ((plain_[q[0]] ^ a) | (plain_[q[1]] ^ a) | (plain_[q[2]] ^ a) | (plain_[q[3]] ^ a) |
            (plain_[q[4]] ^ a) | (plain_[q[5]] ^ a) | (plain_[q[6]] ^ a) | (plain_[q[7]] ^ a)) == 0;
  }

  // The AVX2 scans, out of line: past the hex rows' bytes that fit from
  // `p` (within eight bytes of the edge: `at_edge`), and past the digits'
  // advance's bytes up to `limit`, each stopping short by less than 32.
  const unsigned char *SumHexRows(const unsigned char *p, const unsigned char *end, std::int64_t &x,
                                  std::int64_t width, bool &at_edge) const noexcept;
  const unsigned char *SkipDigits(const unsigned char *p,
                                  const unsigned char *limit) const noexcept;

  AdvanceTable plain_{};
  // plain_ with the space's advance: the bytes a Fit passes.
  AdvanceTable flowing_{};
  // Whether the scans take the AVX2 ways: the sums of hex rows while
  // every hex digit can be taken, and the skip of the digits' advance.
  bool sum_hex_rows_ = false;
  bool skip_digits_ = false;
  // The advances of bytes 0x30-0x4F (the digits and the upper-case
  // letters) less the least advance of a hex digit, 0xFF for a byte they
  // cannot hold: a line of hex is summed 32 bytes at a time by them.
  std::array<std::uint8_t, 32> hex_rows_{};
  std::int32_t hex_rows_base_ = 0;
  // The bytes of the digits' advance, as a set for the wide scan of a run:
  // a line of hex digits is a run of them.
  std::int32_t digits_advance_ = 0;
  std::array<std::uint8_t, 32> digits_rows_{};
};

// The scans are inline: the wrap calls them for every piece it is fed, and
// a run's pieces can be four bytes.
const unsigned char *FitScanner::Fit(const unsigned char *p, const unsigned char *end,
                                     std::int64_t &x, std::int64_t width, bool &near_special,
                                     SpacePassed &space) const noexcept {
  near_special = false;
  space.behind = nullptr;
  bool at_edge = false;
  // A line of hex: 32 bytes a step, and no space in it.
  if (sum_hex_rows_ && end - p >= 32) p = SumHexRows(p, end, x, width, at_edge);
  // The last space is kept track of on the way, eight bytes a test: the
  // eight that held one, and which of their bytes were one.
  const unsigned char *spaces_at = nullptr;
  std::uint64_t spaces = 0;
  // Eight bytes at a time while none of them is special and all of them
  // fit: most of a line goes this way, words and the spaces between them.
  // The sums are independent of one another, so they do not wait on the
  // pen.
  while (!at_edge && end - p >= 8) {
    const std::int32_t a0 = flowing_[p[0]], a1 = flowing_[p[1]], a2 = flowing_[p[2]];
    const std::int32_t a3 = flowing_[p[3]], a4 = flowing_[p[4]], a5 = flowing_[p[5]];
    const std::int32_t a6 = flowing_[p[6]], a7 = flowing_[p[7]];
    if ((a0 | a1 | a2 | a3 | a4 | a5 | a6 | a7) < 0) {
      near_special = true;
      break;
    }
    const std::int64_t sum = (std::int64_t{a0} + a1 + a2 + a3) + (std::int64_t{a4} + a5 + a6 + a7);
    if (x + sum > width) break;
    if (const std::uint64_t found = SpacesIn(p)) {
      spaces_at = p;
      spaces = found;
    }
    x += sum;
    p += 8;
  }
  // Fewer than eight bytes fit before the edge: one at a time, up to the
  // byte at the edge.
  const unsigned char *last_space = nullptr;
  while (!near_special && p < end) {
    const std::int32_t a = flowing_[*p];
    if (a < 0 || x + a > width) break;
    if (*p == ' ') last_space = p;
    x += a;
    ++p;
  }
  if (last_space == nullptr && spaces_at != nullptr) {
    // The last of the eight bytes is the word's most significant one on a
    // little-endian machine, its least on a big-endian one.
    const int place = std::endian::native == std::endian::little
                          ? (63 - std::countl_zero(spaces)) / 8
                          : 7 - std::countr_zero(spaces) / 8;
    last_space = spaces_at + place;
  }
  if (last_space != nullptr) {
    space.behind = last_space + 1;
    std::int64_t behind = 0;
    for (const unsigned char *q = space.behind; q < p; ++q) behind += flowing_[*q];
    space.x = x - behind;
  }
  return p;
}

const unsigned char *FitScanner::SkipRun(const unsigned char *p, const unsigned char *limit,
                                         std::int32_t a) const noexcept {
  if (a < 0) return p;
  if (skip_digits_ && a == digits_advance_) p = SkipDigits(p, limit);
  // Eight bytes a test: the run is most of a line of hex digits.
  while (limit - p >= 8 && EightOf(p, a)) p += 8;
  while (p < limit && plain_[*p] == a) ++p;
  return p;
}

bool FitScanner::LongRunAhead(const unsigned char *p, const unsigned char *end,
                              std::int32_t a) const noexcept {
  if (end - p <= kLongRun) return false;
  const unsigned char *const q = p + 1;
  if (skip_digits_ && a == digits_advance_) return SkipDigits(q, q + kLongRun) == q + kLongRun;
  for (std::ptrdiff_t k = 0; k < kLongRun; k += 8) {
    if (!EightOf(q + k, a)) return false;
  }
  return true;
}

}  // namespace lettermill::text
