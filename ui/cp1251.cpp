#include "cp1251.h"

#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "prefault.h"

namespace lettermill::cp1251 {
namespace {

// 0x80-0xFF; below 0x80 the code page is ASCII.
constexpr std::array<char16_t, 128> kHighHalf = [] {
  std::array<char16_t, 128> high = {
      0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  //
      0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  //
      0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
      0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 0x98 undefined
      0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  //
      0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  //
      0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  //
      0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  //
  };
  // 0xC0-0xFF: the 64 letters from U+0410 to U+044F, in order.
  for (std::size_t i = 64; i < high.size(); ++i) high[i] = static_cast<char16_t>(0x0410 + i - 64);
  return high;
}();

// Byte + 1 for every UTF-16 unit, 0 where the code page has no byte; a
// flat table keeps a several-MiB paste to one load per character.
const std::array<std::uint16_t, 65536> &ReverseTable() {
  static const auto *table = [] {
    auto *t = new std::array<std::uint16_t, 65536>{};
    for (int b = 0; b < 256; ++b) {
      (*t)[ToUnicode(static_cast<unsigned char>(b))] = static_cast<std::uint16_t>(b + 1);
    }
    return t;
  }();
  return *table;
}

}  // namespace

char16_t ToUnicode(unsigned char byte) { return byte < 0x80 ? byte : kHighHalf[byte - 0x80]; }

int FromUnicode(char16_t c) { return ReverseTable()[c] - 1; }

QString Decode(std::string_view bytes) {
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  QChar *out = text.data();
  for (const char b : bytes) *out++ = QChar(ToUnicode(static_cast<unsigned char>(b)));
  return text;
}

namespace {

// What NFC may change: nothing below U+0300 (each such character is stable
// and composes with nothing before it), nor any character the code page
// holds. Anything else (a combining mark, a singleton such as U+037E, a
// Hangul jamo, a surrogate) may.
constexpr qsizetype kMayNeedComposing = -1;

// Writes the byte of each character of `text` to `out`, which has room for
// text.size() bytes: '?' where the code page has none, one '?' for a
// surrogate pair, NULs left out unless `keep_nuls`. Returns how many bytes
// it wrote, or kMayNeedComposing as soon as it meets a character that NFC
// may change, when `stop_where_nfc_may_change`.
qsizetype EncodeInto(QStringView text, char *out, bool keep_nuls, bool stop_where_nfc_may_change) {
  const auto &table = ReverseTable();
  char *const first = out;
  const char16_t *p = text.utf16();
  const char16_t *const end = p + text.size();
#if defined(__SSE2__)
  // Sixteen characters a step while they are ASCII other than NUL, or the
  // letters U+0410-U+044F (the byte is the code less 0x350): nearly all of
  // a Russian or English text. Anything else goes one by one.
  const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i one = _mm_set1_epi16(1), ascii_top = _mm_set1_epi16(static_cast<short>(0x807F));
  const __m128i letters = _mm_set1_epi16(0x410);
  const __m128i letters_top = _mm_set1_epi16(static_cast<short>(0x8040));
  const __m128i shift = _mm_set1_epi16(0x350);
  const auto bytes_of = [&](__m128i v, __m128i &ok) {
    const __m128i ascii = _mm_cmplt_epi16(_mm_xor_si128(_mm_sub_epi16(v, one), bias), ascii_top);
    const __m128i letter =
        _mm_cmplt_epi16(_mm_xor_si128(_mm_sub_epi16(v, letters), bias), letters_top);
    ok = _mm_or_si128(ascii, letter);
    return _mm_sub_epi16(v, _mm_and_si128(letter, shift));
  };
#endif
  for (;;) {
#if defined(__SSE2__)
    while (end - p >= 16) {
      __m128i ok_low, ok_high;
      const __m128i low = bytes_of(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), ok_low);
      const __m128i high =
          bytes_of(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8)), ok_high);
      if (_mm_movemask_epi8(_mm_and_si128(ok_low, ok_high)) != 0xFFFF) break;
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(low, high));
      out += 16;
      p += 16;
    }
#endif
    if (p == end) break;
    // The next sixteen characters one by one, then back to the fast steps.
    for (const char16_t *const stop = end - p > 16 ? p + 16 : end; p < stop; ++p) {
      const char16_t c = *p;
      if (c < 0x80) {
        *out = static_cast<char>(c);
        out += c != 0 || keep_nuls;
        continue;
      }
      const std::uint16_t held = table[c];
      if (held != 0) {
        *out++ = static_cast<char>(held - 1);
        continue;
      }
      if (stop_where_nfc_may_change && c >= 0x300) return kMayNeedComposing;
      if (QChar::isHighSurrogate(c) && p + 1 < end && QChar::isLowSurrogate(p[1])) ++p;
      *out++ = '?';
    }
  }
  return out - first;
}

}  // namespace

QByteArray Encode(QStringView text) {
  QByteArray bytes(text.size(), Qt::Uninitialized);
  bytes.resize(EncodeInto(text, bytes.data(), true, false));
  return bytes;
}

QByteArray HeldBytes(QStringView text) {
  // One pass over text that NFC leaves as it is, which is nearly all text;
  // decomposed text (a letter followed by its combining marks) is composed
  // first, so that letters the code page has keep their one byte.
  QByteArray bytes(text.size(), Qt::Uninitialized);
  text::Prefault(bytes.data(), static_cast<std::size_t>(bytes.size()));
  qsizetype n = EncodeInto(text, bytes.data(), false, true);
  if (n == kMayNeedComposing) {
    const QString composed = text.toString().normalized(QString::NormalizationForm_C);
    // Composing can also lengthen text (a character barred from composition
    // is decomposed), so the room follows the composed text.
    if (composed.size() > bytes.size()) bytes = QByteArray(composed.size(), Qt::Uninitialized);
    n = EncodeInto(composed, bytes.data(), false, false);
  }
  bytes.resize(n);
  return bytes;
}

QString Holdable(QStringView text) {
  const QByteArray bytes = HeldBytes(text);
  return Decode(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace lettermill::cp1251
