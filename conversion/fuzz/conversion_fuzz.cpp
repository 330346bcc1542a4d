// Feeds arbitrary bytes to both runs and checks what they promise about the
// calls they make, and that decoding an encoding gives the input back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "conversion.h"

namespace {

#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) {       \
      __builtin_trap();  \
    }                    \
  } while (0)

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

  CheckingField round_trip(false);
  lettermill::HexToText(encoded.text, round_trip);
  FUZZ_CHECK(round_trip.text == input);

  FUZZ_CHECK(std::string_view(reinterpret_cast<const char *>(data), size) == input);
  return 0;
}
