#pragma once

#include <cstddef>

namespace lettermill::text {

// Maps in at once the pages that a write of `n` bytes at `at` will fill,
// where that write is large (32 KiB or more; a smaller one is left alone).
// Bytes written where memory has never been (the end of a growing text, a
// fresh buffer) each fault in a fresh page, and on a virtual machine a
// fault costs more than writing the page; asking for the pages of a large
// write at once costs one call. Only pages the write fills are asked for,
// so nothing becomes resident that the write would not make so; pages that
// are there already cost a look. Advice only: where the kernel declines
// (an older one does not know the request), the write faults as before.
// Any `at` and `n` are accepted; the pages must be writable.
//
//   std::string out;
//   out.reserve(n);
//   Prefault(out.data(), n);  // then fill it
void Prefault(const char *at, std::size_t n) noexcept;

}  // namespace lettermill::text
