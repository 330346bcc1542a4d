#include "conversion.h"

#include <array>
#include <cstddef>

namespace lettermill {
namespace {

// Digit values by byte. Lower-case a-f count like A-F because people paste
// lower-case hex; every other non-digit counts 0 but still takes its place.
constexpr std::array<std::uint8_t, 256> MakeDigitValues() {
  std::array<std::uint8_t, 256> values{};
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  return values;
}
constexpr std::array<std::uint8_t, 256> kDigitValues = MakeDigitValues();

constexpr char kUpperDigits[] = "0123456789ABCDEF";

}  // namespace

std::int32_t HexToCode(std::string_view digits) {
  // Unsigned, so that a text longer than seven places wraps instead of
  // overflowing; runs never pass more than four.
  std::uint32_t value = 0;
  for (const char c : digits) {
    value = value * 16 + kDigitValues[static_cast<unsigned char>(c)];
  }
  return static_cast<std::int32_t>(value);
}

std::string CodeToHex(std::int32_t code) {
  std::string text;
  while (code > 0) {
    text.insert(text.begin(), kUpperDigits[code % 16]);
    code /= 16;
  }
  return text;
}

namespace {

// The group of one byte: its code, written by CodeToHex and filled on the
// left with "0" to CodeDigits places.
std::array<char, CodeDigits> GroupOfByte(unsigned char byte) {
  const std::int32_t code = byte <= 127 ? byte : byte + CodeShift;
  std::string group = CodeToHex(code);
  while (group.size() < static_cast<std::size_t>(CodeDigits)) group.insert(group.begin(), '0');
  std::array<char, CodeDigits> fixed;
  group.copy(fixed.data(), fixed.size());
  return fixed;
}

// A run meets the same 256 bytes over and over, so each byte's group is
// worked out once. Besides the work this saves, it keeps every piece one
// aligned read: a group assembled in place from separate stores stalls the
// append that reads it back, which cost a third of the run's time.
const std::array<std::array<char, CodeDigits>, 256> &GroupTable() {
  static const auto table = [] {
    std::array<std::array<char, CodeDigits>, 256> groups;
    for (int b = 0; b < 256; ++b) groups[b] = GroupOfByte(static_cast<unsigned char>(b));
    return groups;
  }();
  return table;
}

}  // namespace

void HexToText(std::string_view hex, OutputField &out) {
  std::string_view rest = hex;
  while (!rest.empty()) {
    const std::string_view group = rest.substr(0, CodeDigits);
    rest.remove_prefix(group.size());
    std::int32_t code = HexToCode(group);
    if (code > CodeShift) code -= CodeShift;
    if (code >= 256) continue;
    const char piece = static_cast<char>(code);
    out.Append(std::string_view(&piece, 1));
  }
  out.EndLine();
}

void TextToHex(std::string_view text, OutputField &out) {
  const auto &groups = GroupTable();
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::array<char, CodeDigits> &group = groups[static_cast<unsigned char>(rest.front())];
    out.Append(std::string_view(group.data(), group.size()));
    rest.remove_prefix(1);
  }
  out.EndLine();
}

}  // namespace lettermill
