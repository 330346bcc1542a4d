#include "fit_scanner.h"

#include <algorithm>
#include <atomic>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LETTERMILL_FIT_AVX2 1
#endif

namespace lettermill::text {
namespace {

#if defined(LETTERMILL_FIT_AVX2)
const bool kHaveAvx2 = __builtin_cpu_supports("avx2");

// Past the bytes from `q` that are in the set `rows` describes, 32 at a
// time, stopping short of `limit` by less than 32: rows[l] has bit h set
// when byte h * 16 + l is in the set, rows[16 + l] bit h for byte
// (h + 8) * 16 + l.
__attribute__((target("avx2"))) const unsigned char *SkipInSet(const unsigned char *q,
                                                               const unsigned char *limit,
                                                               const std::uint8_t *rows) {
  const __m256i low_rows =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(rows)));
  const __m256i high_rows =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(rows + 16)));
  const __m256i bits = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128,
                                        1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i zero = _mm256_setzero_si256();
  while (limit - q >= 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q));
    const __m256i low = _mm256_and_si256(x, nibble);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
    // The byte's top bit picks the half of the table.
    const __m256i row = _mm256_blendv_epi8(_mm256_shuffle_epi8(low_rows, low),
                                           _mm256_shuffle_epi8(high_rows, low), x);
    const __m256i in = _mm256_and_si256(row, _mm256_shuffle_epi8(bits, high));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(in, zero)) != 0) break;
    q += 32;
  }
  return q;
}

// The excess over the base advance of 32 bytes of the two rows of hex,
// 0x30-0x4F, as four sums of eight bytes each; `rows` holds each such
// byte's advance less the base (0xFF for one the sums cannot take), the
// digits' row first. Inlined into the loops below.
class HexRowSums {
 public:
  __attribute__((target("avx2"), always_inline)) explicit HexRowSums(const std::uint8_t *rows)
      : digits_row_(
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(rows)))),
        letters_row_(_mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows + 16)))) {}

  // The sums of the 32 bytes at `p`; false when one of them is not of the
  // rows, or is one the sums cannot take.
  __attribute__((target("avx2"), always_inline)) bool Of(const unsigned char *p,
                                                         std::int64_t eights[4]) const {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i three = _mm256_set1_epi8(3), four = _mm256_set1_epi8(4);
    const __m256i unfit = _mm256_set1_epi8(static_cast<char>(0xFF));
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    const __m256i low = _mm256_and_si256(v, nibble);
    const __m256i in_letters = _mm256_cmpeq_epi8(high, four);
    const __m256i in_rows = _mm256_or_si256(_mm256_cmpeq_epi8(high, three), in_letters);
    const __m256i extra = _mm256_blendv_epi8(_mm256_shuffle_epi8(digits_row_, low),
                                             _mm256_shuffle_epi8(letters_row_, low), in_letters);
    const __m256i bad = _mm256_andnot_si256(in_rows, unfit);
    if (_mm256_movemask_epi8(_mm256_or_si256(bad, _mm256_cmpeq_epi8(extra, unfit))) != 0) {
      return false;
    }
    const __m256i sums = _mm256_sad_epu8(extra, _mm256_setzero_si256());
    const __m128i low_sums = _mm256_castsi256_si128(sums);
    const __m128i high_sums = _mm256_extracti128_si256(sums, 1);
    eights[0] = _mm_cvtsi128_si64(low_sums);
    eights[1] = _mm_extract_epi64(low_sums, 1);
    eights[2] = _mm_cvtsi128_si64(high_sums);
    eights[3] = _mm_extract_epi64(high_sums, 1);
    return true;
  }

 private:
  __m256i digits_row_, letters_row_;
};

// Of four eights whose sums are `eights` (each eight's advance `eight_base`
// more), how many bytes fit in `room`, counted with no branch to guess
// wrong (the sums only grow); their advance is added to `pen`.
inline std::ptrdiff_t EightsThatFit(const std::int64_t eights[4], std::int64_t eight_base,
                                    std::int64_t room, std::int64_t &pen) {
  std::int64_t fitting = 0, total = 0;
  std::ptrdiff_t fit = 0;
  for (int k = 0; k < 4; ++k) {
    total += eights[k] + eight_base;
    const bool fits = total <= room;
    fit += fits ? 8 : 0;
    fitting = fits ? total : fitting;
  }
  pen += fitting;
  return fit;
}

// Past the bytes from `p` while they fit the line (the pen at `x`, the
// edge at `width`) and are of the two rows of hex, 0x30-0x4F, 32 at a time:
// `rows` holds each such byte's advance less `base` (0xFF for one this
// sum cannot take), the digits' row first. Stops short of `end` by less
// than 32, or at the 32 bytes that hold another byte, or within eight
// bytes of the edge (then `at_edge`).
__attribute__((target("avx2"))) const unsigned char *SumHexRows(const unsigned char *p,
                                                                const unsigned char *end,
                                                                std::int64_t &x, std::int64_t width,
                                                                const std::uint8_t *rows,
                                                                std::int32_t base, bool &at_edge) {
  const HexRowSums rows_of(rows);
  const std::int64_t whole = std::int64_t{32} * base;
  std::int64_t pen = x;
  std::int64_t eights[4];
  while (end - p >= 32 && rows_of.Of(p, eights)) {
    const std::int64_t sum = whole + eights[0] + eights[1] + eights[2] + eights[3];
    if (pen + sum > width) {
      // The edge is in these 32: the eights that fit go on; the edge is
      // then within the next eight bytes.
      p += EightsThatFit(eights, std::int64_t{8} * base, width - pen, pen);
      at_edge = true;
      break;
    }
    pen += sum;
    p += 32;
  }
  x = pen;
  return p;
}

// SumHexRows line by line, with the line breaks found on the way (see
// FitScanner::HexLines): `rows` and `base` as there, `plain` the advance
// of every byte.
__attribute__((target("avx2"))) const unsigned char *HexLines(
    const unsigned char *p, const unsigned char *end, std::int64_t &x, std::int64_t width,
    bool line_here, const std::uint8_t *rows, std::int32_t base, const std::int32_t *plain,
    const unsigned char **starts, std::size_t most, std::size_t &count) {
  const HexRowSums rows_of(rows);
  const std::int64_t whole = std::int64_t{32} * base, eight_base = std::int64_t{8} * base;
  // The byte the current line starts at, where that is among these bytes:
  // it stays on its line even when it alone passes the edge.
  const unsigned char *line_begin = line_here ? p : nullptr;
  std::int64_t pen = x;
  std::size_t n = 0;
  std::int64_t eights[4];
  while (end - p >= 32 && n < most && rows_of.Of(p, eights)) {
    const std::int64_t sum = whole + eights[0] + eights[1] + eights[2] + eights[3];
    if (pen + sum <= width) {
      pen += sum;
      p += 32;
      continue;
    }
    // The edge is in these 32: past the eights that fit, then byte by byte
    // within the eight that does not, all of them bytes of the rows.
    const std::ptrdiff_t fit = EightsThatFit(eights, eight_base, width - pen, pen);
    const unsigned char *q = p + fit;
    std::int32_t a = plain[*q];
    while (pen + a <= width) {
      pen += a;
      a = plain[*++q];
    }
    if (q != line_begin) {
      starts[n++] = q;
      line_begin = q;
      pen = 0;
    }
    pen += a;
    p = q + 1;
  }
  x = pen;
  count = n;
  return p;
}
#endif

std::atomic<FitScan> g_form{FitScan::kWidest};

}  // namespace

void SetFitScan(FitScan form) noexcept { g_form = form; }

std::span<const FitScan> FitScansHere() noexcept {
  static constexpr FitScan kAll[] = {FitScan::kWidest, FitScan::kScalar};
#if defined(LETTERMILL_FIT_AVX2)
  if (kHaveAvx2) return kAll;
#endif
  return std::span<const FitScan>(kAll).subspan(1);
}

void FitScanner::SetAdvances(const AdvanceTable &advances) noexcept {
  for (std::size_t b = 0; b < plain_.size(); ++b) {
    plain_[b] = b == ' ' || b == '\r' || advances[b] < 0 ? -1 : advances[b];
  }
  flowing_ = plain_;
  flowing_[' '] = std::max(advances[' '], -1);
  // The two rows of hex as their excess over the least advance of the hex
  // digits 0-9 and A-F; worth it only when every one of those can be taken.
  // The other bytes of the rows are taken where they fit the same scale.
  constexpr std::size_t kRows = 0x30;
  const auto hex = [](std::size_t b) { return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'F'); };
  std::int32_t least = -1;
  bool all = true;
  for (std::size_t b = kRows; b < kRows + 32; ++b) {
    if (!hex(b)) continue;
    if (plain_[b] < 0) all = false;
    if (least < 0 || plain_[b] < least) least = plain_[b];
  }
  hex_rows_base_ = least;
  bool sum = all;
  for (std::size_t b = kRows; b < kRows + 32; ++b) {
    const bool takes = all && plain_[b] >= least && plain_[b] - least < 0xFF;
    hex_rows_[b - kRows] = static_cast<std::uint8_t>(takes ? plain_[b] - least : 0xFF);
    if (hex(b) && !takes) sum = false;
  }
  digits_advance_ = plain_['0'];
  digits_rows_.fill(0);
  for (std::size_t b = 0; b < plain_.size(); ++b) {
    if (plain_[b] == digits_advance_)
      digits_rows_[(b & 15) + (b >= 128 ? 16 : 0)] |= 1 << (b >> 4 & 7);
  }
#if defined(LETTERMILL_FIT_AVX2)
  const bool avx2 = kHaveAvx2 && g_form.load(std::memory_order_relaxed) == FitScan::kWidest;
#else
  const bool avx2 = false;
#endif
  sum_hex_rows_ = avx2 && sum;
  skip_digits_ = avx2;
}

const unsigned char *FitScanner::SumHexRows(const unsigned char *p, const unsigned char *end,
                                            std::int64_t &x, std::int64_t width,
                                            bool &at_edge) const noexcept {
#if defined(LETTERMILL_FIT_AVX2)
  return lettermill::text::SumHexRows(p, end, x, width, hex_rows_.data(), hex_rows_base_, at_edge);
#else
  (void)end, (void)x, (void)width, (void)at_edge;
  return p;
#endif
}

const unsigned char *FitScanner::HexLines(const unsigned char *p, const unsigned char *end,
                                          std::int64_t &x, std::int64_t width, bool line_here,
                                          const unsigned char **starts, std::size_t most,
                                          std::size_t &count) const noexcept {
  count = 0;
#if defined(LETTERMILL_FIT_AVX2)
  if (sum_hex_rows_) {
    return lettermill::text::HexLines(p, end, x, width, line_here, hex_rows_.data(), hex_rows_base_,
                                      plain_.data(), starts, most, count);
  }
#else
  (void)end, (void)x, (void)width, (void)line_here, (void)starts, (void)most;
#endif
  return p;
}

const unsigned char *FitScanner::SkipDigits(const unsigned char *p,
                                            const unsigned char *limit) const noexcept {
#if defined(LETTERMILL_FIT_AVX2)
  return SkipInSet(p, limit, digits_rows_.data());
#else
  (void)limit;
  return p;
#endif
}

}  // namespace lettermill::text
