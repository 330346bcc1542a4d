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

// Maps in at once the pages that a write of `n` bytes at `at` will fill,
// where that write is large. Bytes written where memory has never been
// (the end of a growing text, a fresh buffer) each fault in a fresh page,
// and on a virtual machine a fault costs more than writing the page;
// asking for the pages of a large write at once costs one call. Only pages
// the write fills are asked for, so nothing becomes resident that the write
// would not make so; pages that are there already cost a look. Advice
// only: where the kernel declines, the write faults as before.
void Prefault(const char *at, std::size_t n) noexcept;

}  // namespace lettermill::text
