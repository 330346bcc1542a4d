#pragma once

// The code conversion between single-byte text and its hexadecimal code
// notation: four upper-case hexadecimal digits per character.
//
// The mapping is one fixed offset, which fits the Cyrillic letters of
// Windows-1251: bytes 0x00-0x7F keep their own values, bytes 0x80-0xFF get
// the byte plus `CodeShift`, so that 0xC0-0xFF (the letters A-ya) become
// U+0410-U+044F. No code-page table takes part.
//
// Text is bytes: a character's code is its byte read as unsigned.

#include <cstdint>
#include <string>
#include <string_view>

namespace lettermill {

// The offset between a byte above 127 and its code.
inline constexpr std::int32_t CodeShift = 848;

// The number of hexadecimal digits in one written code.
inline constexpr std::int32_t CodeDigits = 4;

// Where a conversion run writes its result. A run calls `Append` piece by
// piece and `EndLine` exactly once, last, and looks at nothing the field
// holds.
class OutputField {
 public:
  virtual ~OutputField() = default;

  // Adds `piece` at the very end of the field's text. Runs never pass an
  // empty piece: a decoding piece is one byte (possibly 0x00), an encoding
  // piece is four hexadecimal digits.
  virtual void Append(std::string_view piece) = 0;

  // Adds exactly one line end (CR LF) at the very end of the field's text,
  // whatever the text ends with.
  virtual void EndLine() = 0;
};

// Reads `digits` as one hexadecimal number, most significant digit first.
//
// Every character takes exactly one hexadecimal place (the value is
// multiplied by 16 for it) and adds its digit value: 0-9 count 0-9, A-F and
// a-f count 10-15, and any other character counts 0 without ending the
// reading. The empty text gives 0. Never fails. Up to seven characters the
// result is never negative; runs pass at most `CodeDigits`. A longer text
// keeps the low 32 bits of its value, read as a signed number.
//
//   HexToCode("0410") == 1040
//   HexToCode("04 1") == 1025  // the space is a zero digit
//   HexToCode("")     == 0
std::int32_t HexToCode(std::string_view digits);

// Writes `code` as upper-case hexadecimal digits, most significant first,
// with no leading zeros. A code of 0 or less gives the empty text: padding to
// `CodeDigits` is the encoding run's job.
//
//   CodeToHex(976) == "3D0"
//   CodeToHex(0)   == ""
//   CodeToHex(-5)  == ""
std::string CodeToHex(std::int32_t code);

// The decoding run. Cuts `hex` by position into groups of `CodeDigits`
// characters (the last group may be 1-3 characters, read as a shorter
// number), reads each with `HexToCode`, subtracts `CodeShift` from codes
// above it, and appends the byte with the resulting value as a piece of its
// own when it is below 256. Other groups are skipped silently. Ends the line
// once at the end, also for an empty input or when every group was skipped.
//
//   HexToText("0048006904100411", out)
//     appends 'H', 'i', '\xC0', '\xC1', then ends the line.
//   HexToText("0350FFFF", out)  // both codes map to no byte
//     ends the line only.
void HexToText(std::string_view hex, OutputField &out);

// The encoding run. Appends, for each byte of `text` in order, its code (the
// byte up to 127, the byte plus `CodeShift` above) as a piece of exactly
// `CodeDigits` upper-case digits, padded with "0" on the left; then ends the
// line once, also for an empty input. Every byte has a code, so nothing is
// skipped, and `HexToText` of the appended digits gives `text` back.
//
//   TextToHex("Hi", out)     appends "0048", "0069", then ends the line.
//   TextToHex("\xC0", out)   appends "0410", then ends the line.
void TextToHex(std::string_view text, OutputField &out);

}  // namespace lettermill
