// Feeds arbitrary bytes to both runs and checks what they promise about the
// calls they make, that they give what a plain step-by-step reading of the
// notation gives, also with the input held in two parts, and that decoding
// an encoding gives the input back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "conversion.h"
#include "fuzz_check.h"

namespace {

// Checks each call as it arrives: nothing after the end of line, and every
// piece of the shape the run promises.
class CheckingField : public lettermill::OutputField {
 public:
  explicit CheckingField(bool hex_pieces) : hex_pieces_(hex_pieces) {}

  void Append(std::string_view piece) override {
    FUZZ_CHECK(end_lines == 0);
    if (hex_pieces_) {
      FUZZ_CHECK(piece.size() == 4);
      for (const char c : piece) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    } else {
      FUZZ_CHECK(piece.size() == 1);
    }
    ++appends;
    text.append(piece);
  }
  void EndLine() override { ++end_lines; }

  std::size_t appends = 0;
  int end_lines = 0;
  std::string text;

 private:
  bool hex_pieces_;
};

// The runs one step at a time, with no tables.
std::string ReferenceDecode(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 4) {
    std::uint32_t code = 0;
    for (const char ch : hex.substr(i, 4)) {
      const auto c = static_cast<unsigned char>(ch);
      const std::uint32_t digit = c >= '0' && c <= '9'   ? c - '0'
                                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                         : 0;
      code = code * 16 + digit;
    }
    if (code > 848) code -= 848;
    if (code < 256) bytes += static_cast<char>(code);
  }
  return bytes;
}

std::string ReferenceEncode(std::string_view text) {
  std::string hex;
  for (const char ch : text) {
    const int b = static_cast<unsigned char>(ch);
    const int code = b <= 127 ? b : b + 848;
    for (int shift = 12; shift >= 0; shift -= 4) hex += "0123456789ABCDEF"[(code >> shift) & 0xF];
  }
  return hex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);

  CheckingField decoded(false);
  lettermill::HexToText(input, decoded);
  FUZZ_CHECK(decoded.end_lines == 1);
  FUZZ_CHECK(decoded.appends <= (size + 3) / 4);

  CheckingField encoded(true);
  lettermill::TextToHex(input, encoded);
  FUZZ_CHECK(encoded.end_lines == 1);
  FUZZ_CHECK(encoded.appends == size);

  FUZZ_CHECK(decoded.text == ReferenceDecode(input));
  FUZZ_CHECK(encoded.text == ReferenceEncode(input));

  // The same input cut in two, at a place the input itself picks.
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  const std::string_view front = std::string_view(input).substr(0, cut);
  const std::string_view back = std::string_view(input).substr(cut);
  CheckingField decoded_parts(false), encoded_parts(true);
  lettermill::HexToText(front, back, decoded_parts);
  lettermill::TextToHex(front, back, encoded_parts);
  FUZZ_CHECK(decoded_parts.end_lines == 1 && decoded_parts.text == decoded.text);
  FUZZ_CHECK(encoded_parts.end_lines == 1 && encoded_parts.text == encoded.text);

  // Into a sink that has the groups written in place, room for `room`
  // bytes at a time (the input picks it; none at 0): the same text.
  struct RoomField {
    std::size_t room;
    std::string text, scratch;
    int end_lines = 0;
    void Append(std::string_view piece) {
      FUZZ_CHECK(piece.size() == 4);
      text.append(piece);
    }
    void EndLine() { ++end_lines; }
    std::span<char> PieceRoom(std::size_t size) {
      scratch.assign(room - room % size, '?');
      return scratch;
    }
    void Wrote(std::size_t bytes) {
      FUZZ_CHECK(bytes % 4 == 0 && bytes <= scratch.size());
      text.append(scratch, 0, bytes);
    }
  } in_place{size < 2 ? 0 : data[1] % 80u};
  lettermill::TextToHex(front, back, in_place);
  FUZZ_CHECK(in_place.end_lines == 1 && in_place.text == encoded.text);

  CheckingField round_trip(false);
  lettermill::HexToText(encoded.text, round_trip);
  FUZZ_CHECK(round_trip.text == input);

  FUZZ_CHECK(std::string_view(reinterpret_cast<const char *>(data), size) == input);
  return 0;
}
