#pragma once

// The text the window benchmarks convert: words as a user writes them.

#include <random>
#include <string>

namespace lettermill::bench {

// `n` bytes of Windows-1251 prose: Cyrillic and Latin words of 2-10 letters
// between single spaces, so that decoded output wraps at word boundaries
// like real text. The same `n` always gives the same bytes.
//   Prose(5) might be "\xE0\xE1 ab"
inline std::string Prose(std::size_t n) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> length(2, 10), letter(0, 63), latin(0, 3);
  std::string s;
  s.reserve(n);
  while (s.size() < n) {
    const int len = length(rng);
    const bool cyrillic = latin(rng) != 0;
    for (int i = 0; i < len && s.size() < n; ++i) {
      s += cyrillic ? static_cast<char>(0xC0 + letter(rng))
                    : static_cast<char>('a' + letter(rng) % 26);
    }
    if (s.size() < n) s += ' ';
  }
  return s;
}

// The hex an encoding run writes for `prose` (four digits a byte, the
// letters 0xC0-0xFF as U+0410-U+044F), without its line end: what a
// decoding run turns back into `prose`. Only for the bytes Prose makes.
//   HexOf("a\xC0") == "00610410"
inline std::string HexOf(const std::string &prose) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(prose.size() * 4);
  for (const char c : prose) {
    const auto b = static_cast<unsigned char>(c);
    const unsigned code = b <= 127 ? b : b + 848u;
    for (int shift = 12; shift >= 0; shift -= 4) hex += kDigits[code >> shift & 15];
  }
  return hex;
}

}  // namespace lettermill::bench
