#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "advances.h"

namespace lettermill::testing {

// Where the lines of `text` start when wrapped at `width` with `advances`,
// by the layout rules applied byte by byte and nothing else: what a line
// index must agree with, however it gets there. The first start is 0; a
// text that ends in CR LF has an empty last line. Any width is good (a
// line holds at least one byte), so is any advance.
//   ReferenceStarts("aaa bbb", advances, 3 * w) == {0, 4}  // every byte w wide
std::vector<std::size_t> ReferenceStarts(std::string_view text, const text::AdvanceTable &advances,
                                         std::int64_t width);

}  // namespace lettermill::testing
