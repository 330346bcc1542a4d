/*
 * Finds the line starts in one pass: a space only moves the pen, even past the width, and another
 * byte that does not fit breaks the line behind its last space or, without one, before itself.
 */
#include "reference_wrap.h"

namespace lettermill::testing {

std::vector<std::size_t> ReferenceStarts(std::string_view text, const text::AdvanceTable &advances,
                                         std::int64_t width) {
  std::vector<std::size_t> starts{0};
  std::size_t line = 0, behind_spaces = 0;
  std::int64_t x = 0, x_behind_spaces = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      starts.push_back(i + 2);
      line = behind_spaces = i + 2;
      x = 0;
      ++i;
    } else if (b == ' ') {
      x += advances[b];
      behind_spaces = i + 1;
      x_behind_spaces = x;
    } else {
      const std::int64_t a = advances[b];
      if (x + a > width && i > line && behind_spaces > line) {
        starts.push_back(behind_spaces);
        line = behind_spaces;
        // The bytes behind the last space keep their width on the new line: "aa bb" at width 4,
        // every byte 1 wide, breaks at 3 and x goes from 4 to 1.
        x -= x_behind_spaces;
      }
      if (x + a > width && i > line) {
        starts.push_back(i);
        line = behind_spaces = i;
        x = 0;
      }
      x += a;
    }
  }
  return starts;
}

}  // namespace lettermill::testing
