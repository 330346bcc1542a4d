#include "words.h"

namespace lettermill::text {

ByteClass ClassOf(unsigned char b) {
  if (b == ' ' || b == 0xA0 || (b >= 0x09 && b <= 0x0D)) return ByteClass::kSpace;
  if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_') {
    return ByteClass::kWord;
  }
  // Windows-1251 letters: А-я, Ё ё, and the Serbian, Macedonian, Ukrainian
  // and Belarusian letters in the high half.
  if (b >= 0xC0) return ByteClass::kWord;
  switch (b) {
    case 0x80:
    case 0x81:
    case 0x83:
    case 0x8A:
    case 0x8C:
    case 0x8D:
    case 0x8E:
    case 0x8F:
    case 0x90:
    case 0x9A:
    case 0x9C:
    case 0x9D:
    case 0x9E:
    case 0x9F:
    case 0xA1:
    case 0xA2:
    case 0xA3:
    case 0xA5:
    case 0xA8:
    case 0xAA:
    case 0xAF:
    case 0xB2:
    case 0xB3:
    case 0xB4:
    case 0xB8:
    case 0xBA:
    case 0xBC:
    case 0xBD:
    case 0xBE:
    case 0xBF:
      return ByteClass::kWord;
    default:
      return ByteClass::kPunctuation;
  }
}

std::size_t NextWordStart(const GapBuffer &text, std::size_t pos) {
  const std::size_t n = text.size();
  if (pos >= n) return n;
  const ByteClass run = ClassOf(text.At(pos));
  if (run != ByteClass::kSpace) {
    while (pos < n && ClassOf(text.At(pos)) == run) ++pos;
  }
  while (pos < n && ClassOf(text.At(pos)) == ByteClass::kSpace) ++pos;
  return pos;
}

std::size_t PreviousWordStart(const GapBuffer &text, std::size_t pos) {
  if (pos > text.size()) pos = text.size();
  while (pos > 0 && ClassOf(text.At(pos - 1)) == ByteClass::kSpace) --pos;
  if (pos == 0) return 0;
  const ByteClass run = ClassOf(text.At(pos - 1));
  while (pos > 0 && ClassOf(text.At(pos - 1)) == run) --pos;
  return pos;
}

std::pair<std::size_t, std::size_t> WordAt(const GapBuffer &text, std::size_t pos) {
  const std::size_t n = text.size();
  if (n == 0) return {0, 0};
  if (pos >= n) pos = n - 1;
  const ByteClass run = ClassOf(text.At(pos));
  std::size_t first = pos, last = pos + 1;
  while (first > 0 && ClassOf(text.At(first - 1)) == run) --first;
  while (last < n && ClassOf(text.At(last)) == run) ++last;
  return {first, last};
}

}  // namespace lettermill::text
