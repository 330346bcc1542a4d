#include "conversion.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define LETTERMILL_ENCODE_AVX2 1
#endif

namespace lettermill {
namespace {

void EncodeGroupsByTable(const char *text, std::size_t n, char *out) noexcept {
  const auto &groups = conversion_detail::kGroups.group;
  for (std::size_t k = 0; k < n; ++k) {
    std::memcpy(out + k * CodeDigits, groups[static_cast<unsigned char>(text[k])], CodeDigits);
  }
}

#if defined(LETTERMILL_ENCODE_AVX2)
const bool kHaveAvx2 = __builtin_cpu_supports("avx2");

// Sixteen bytes a step: each byte's code as 16 bits, high byte first, and
// each of those 32 bytes as two digits.
__attribute__((target("avx2"))) std::size_t EncodeGroupsWide(const char *text, std::size_t n,
                                                             char *out) noexcept {
  const __m256i shift = _mm256_set1_epi16(CodeShift);
  const __m256i ascii = _mm256_set1_epi16(127);
  const __m256i high_first = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                              1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m256i digits = _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A',
                                          'B', 'C', 'D', 'E', 'F', '0', '1', '2', '3', '4', '5',
                                          '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  std::size_t k = 0;
  for (; n - k >= 16; k += 16) {
    const __m256i bytes =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text + k)));
    const __m256i codes =
        _mm256_add_epi16(bytes, _mm256_and_si256(_mm256_cmpgt_epi16(bytes, ascii), shift));
    const __m256i ordered = _mm256_shuffle_epi8(codes, high_first);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(ordered, 4), nibble);
    const __m256i low = _mm256_and_si256(ordered, nibble);
    const __m256i high_digits = _mm256_shuffle_epi8(digits, high);
    const __m256i low_digits = _mm256_shuffle_epi8(digits, low);
    // Within each half: the first eight bytes' digits, then the last
    // eight's; the halves then go in order.
    const __m256i first = _mm256_unpacklo_epi8(high_digits, low_digits);
    const __m256i second = _mm256_unpackhi_epi8(high_digits, low_digits);
    char *const to = out + k * CodeDigits;
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to),
                        _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 32),
                        _mm256_permute2x128_si256(first, second, 0x31));
  }
  return k;
}
#endif

}  // namespace

void EncodeGroups(const char *text, std::size_t n, char *out) noexcept {
  std::size_t done = 0;
#if defined(LETTERMILL_ENCODE_AVX2)
  if (kHaveAvx2) done = EncodeGroupsWide(text, n, out);
#endif
  EncodeGroupsByTable(text + done, n - done, out + done * CodeDigits);
}

std::int32_t HexToCode(std::string_view digits) {
  return static_cast<std::int32_t>(conversion_detail::ReadDigits(digits));
}

std::string CodeToHex(std::int32_t code) {
  // At most eight digits, written from the back.
  char digits[8];
  char *first = digits + sizeof digits;
  while (code > 0) {
    *--first = "0123456789ABCDEF"[code % 16];
    code /= 16;
  }
  return std::string(first, digits + sizeof digits);
}

// The virtual interface's runs are the templates over OutputField; named
// explicitly, since a plain call here would pick these very functions.
void HexToText(std::string_view hex, OutputField &out) { HexToText<OutputField>(hex, {}, out); }

void TextToHex(std::string_view text, OutputField &out) { TextToHex<OutputField>(text, {}, out); }

}  // namespace lettermill
