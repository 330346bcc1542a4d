#pragma once

#include <cstddef>

namespace lettermill::text {

// Whether the text storage may take `bytes` more of memory. The storage
// asks before it grows (the gap buffer, the line index) and, when told no,
// fails the growth as if memory had run out: std::bad_alloc, with the
// strong guarantee. This lets a program keep the last of its memory for
// what must not fail, such as showing that memory ran out.
using GrowthCheck = bool (*)(std::size_t bytes);

// Installs `check`; nullptr allows every growth, as does the default.
void SetGrowthCheck(GrowthCheck check) noexcept;

// What the installed check says of growing by `bytes`.
bool MayGrow(std::size_t bytes) noexcept;

}  // namespace lettermill::text
