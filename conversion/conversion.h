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

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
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

// Anything a run can write to: the two operations of OutputField, called
// the same way. The runs below are templates over it, so that a sink whose
// Append is inline (a final class, or no class hierarchy at all) costs a
// store per piece instead of a call; OutputField itself is one such sink.
template <typename Sink>
concept RunSink = requires(Sink &sink, std::string_view piece) {
  sink.Append(piece);
  sink.EndLine();
};

// A sink that also takes pieces written in place: PieceRoom(size) gives
// the place where the next whole pieces of `size` bytes go (as many as it
// holds, possibly none), and Wrote(bytes) adds the first `bytes` written
// there, whole pieces with no NUL in them, as Append of each would. A run
// writes straight into a sink's storage this way, and takes Append again
// whenever the room is empty.
template <typename Sink>
concept PieceRoomSink = RunSink<Sink> && requires(Sink &sink, std::size_t n) {
  { sink.PieceRoom(n) } -> std::same_as<std::span<char>>;
  sink.Wrote(n);
};

// Writes the groups of the `n` bytes at `text` to `out`, CodeDigits
// characters a byte, as TextToHex appends them, with no separator: `out`
// holds at least n * CodeDigits. The wide form (AVX2) where the processor
// has it.
//   EncodeGroups("Hi", 2, out);  // out holds "00480069"
void EncodeGroups(const char *text, std::size_t n, char *out) noexcept;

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

namespace conversion_detail {

// A character's digit value: 0-9 and A-F, and a-f like A-F; anything else
// counts 0. The one definition both HexToCode and the runs' tables use.
constexpr std::uint32_t DigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// For each of the four places of a group, what a character adds there: its
// digit value already shifted into place, so that a group is four loads
// and three ORs, with no multiply and no dependency from place to place.
struct PlaceTables {
  std::uint16_t place[CodeDigits][256];
};
constexpr PlaceTables MakePlaceTables() {
  PlaceTables t{};
  for (int p = 0; p < CodeDigits; ++p) {
    for (int c = 0; c < 256; ++c) {
      t.place[p][c] = static_cast<std::uint16_t>(DigitValue(static_cast<unsigned char>(c))
                                                 << (4 * (CodeDigits - 1 - p)));
    }
  }
  return t;
}
inline constexpr PlaceTables kPlaces = MakePlaceTables();

// Every byte's group, as the encoding writes it: the code (the byte up to
// 127, plus CodeShift above) in four upper-case digits. One aligned 4-byte
// load per piece; a group assembled from separate stores would stall the
// sink that reads it back.
struct alignas(64) GroupTable {
  char group[256][CodeDigits];
};
constexpr GroupTable MakeGroupTable() {
  constexpr char kUpper[] = "0123456789ABCDEF";
  GroupTable t{};
  for (int b = 0; b < 256; ++b) {
    const int code = b <= 127 ? b : b + CodeShift;
    for (int p = 0; p < CodeDigits; ++p)
      t.group[b][p] = kUpper[(code >> (4 * (CodeDigits - 1 - p))) & 0xF];
  }
  return t;
}
inline constexpr GroupTable kGroups = MakeGroupTable();

// A short text of digits as HexToCode reads it (unsigned, so that more than
// seven places wrap rather than overflow).
constexpr std::uint32_t ReadDigits(std::string_view digits) {
  std::uint32_t value = 0;
  for (const char c : digits) value = value * 16 + DigitValue(static_cast<unsigned char>(c));
  return value;
}

// The end of a group: the byte its code stands for goes out as a
// piece of its own; a code that stands for none is passed over.
template <typename Sink>
inline void AppendByteOf(std::uint32_t code, Sink &out) {
  if (code > static_cast<std::uint32_t>(CodeShift)) code -= CodeShift;
  if (code < 256) {
    const char piece = static_cast<char>(code);
    out.Append(std::string_view(&piece, 1));
  }
}

// Decodes `groups` whole groups of four characters from `p`.
template <typename Sink>
inline void AppendWholeGroups(const char *p, std::size_t groups, Sink &out) {
  const auto &t = kPlaces.place;
  for (; groups != 0; --groups, p += CodeDigits) {
    const std::uint32_t code = static_cast<std::uint32_t>(
        t[0][static_cast<unsigned char>(p[0])] | t[1][static_cast<unsigned char>(p[1])] |
        t[2][static_cast<unsigned char>(p[2])] | t[3][static_cast<unsigned char>(p[3])]);
    AppendByteOf(code, out);
  }
}

}  // namespace conversion_detail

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

// The decoding run over text held in two parts, `front` then `back` (as a
// gap buffer holds it), with exactly the calls HexToText makes on their
// concatenation: a group that straddles the two parts is read as one, and
// the line is ended once. Nothing of either part is copied but that one
// group.
//
//   HexToText("00480", "069", out)  appends 'H', 'i', then ends the line.
template <RunSink Sink>
void HexToText(std::string_view front, std::string_view back, Sink &out) {
  using namespace conversion_detail;
  const std::size_t whole = front.size() / CodeDigits;
  AppendWholeGroups(front.data(), whole, out);
  front.remove_prefix(whole * CodeDigits);
  if (!front.empty()) {
    char joined[CodeDigits];
    const std::size_t held = front.copy(joined, front.size());
    const std::size_t taken = back.copy(joined + held, CodeDigits - held);
    back.remove_prefix(taken);
    AppendByteOf(ReadDigits(std::string_view(joined, held + taken)), out);
  }
  const std::size_t rest = back.size() / CodeDigits;
  AppendWholeGroups(back.data(), rest, out);
  back.remove_prefix(rest * CodeDigits);
  if (!back.empty()) AppendByteOf(ReadDigits(back), out);
  out.EndLine();
}

// HexToText into any sink: the same calls, with the sink's Append compiled
// into the loop where the sink allows it.
template <RunSink Sink>
void HexToText(std::string_view hex, Sink &out) {
  HexToText(hex, std::string_view(), out);
}

// The encoding run. Appends, for each byte of `text` in order, its code (the
// byte up to 127, the byte plus `CodeShift` above) as a piece of exactly
// `CodeDigits` upper-case digits, padded with "0" on the left; then ends the
// line once, also for an empty input. Every byte has a code, so nothing is
// skipped, and `HexToText` of the appended digits gives `text` back.
//
//   TextToHex("Hi", out)     appends "0048", "0069", then ends the line.
//   TextToHex("\xC0", out)   appends "0410", then ends the line.
void TextToHex(std::string_view text, OutputField &out);

// The encoding run over text held in two parts, `front` then `back`, with
// exactly the calls TextToHex makes on their concatenation. Into a
// PieceRoomSink the groups go into the room it gives, and Append takes
// only the ones it has none for: the same pieces, in the same order.
//
//   TextToHex("H", "i", out)  appends "0048", "0069", then ends the line.
template <RunSink Sink>
void TextToHex(std::string_view front, std::string_view back, Sink &out) {
  const auto &groups = conversion_detail::kGroups.group;
  for (const std::string_view part : {front, back}) {
    if constexpr (PieceRoomSink<Sink>) {
      // Into the sink's room, as many groups at a time as it holds; one
      // through Append when it holds none, which makes room again.
      const char *at = part.data();
      std::size_t left = part.size();
      while (left != 0) {
        const std::span<char> room = out.PieceRoom(CodeDigits);
        const std::size_t n = std::min(left, room.size() / CodeDigits);
        if (n == 0) {
          out.Append(std::string_view(groups[static_cast<unsigned char>(*at)], CodeDigits));
          ++at;
          --left;
          continue;
        }
        EncodeGroups(at, n, room.data());
        out.Wrote(n * CodeDigits);
        at += n;
        left -= n;
      }
    } else {
      for (const char c : part) {
        out.Append(std::string_view(groups[static_cast<unsigned char>(c)], CodeDigits));
      }
    }
  }
  out.EndLine();
}

// TextToHex into any sink: the same calls, with the sink's Append compiled
// into the loop where the sink allows it.
template <RunSink Sink>
void TextToHex(std::string_view text, Sink &out) {
  TextToHex(text, std::string_view(), out);
}

}  // namespace lettermill
