#include "conversion.h"

namespace lettermill {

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
