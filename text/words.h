#pragma once

#include <cstddef>

#include "gap_buffer.h"

namespace lettermill::text {

// What a byte of Windows-1251 text is to word-wise moves and selection.
enum class ByteClass {
  kSpace,        // space, no-break space, tab and the other white controls
  kWord,         // Latin and Cyrillic letters, digits, the underscore
  kPunctuation,  // everything else
};

ByteClass ClassOf(unsigned char byte);

// The scans below cost a pass over the bytes they cross, many bytes a step
// (a 64 M-character word is crossed in a few milliseconds), and never copy
// the text.

// How many bytes the scans take a step: the widest the processor has
// (AVX2, else SSE2), which is the default; SSE2's 16; or one. Every width
// gives the same results; the narrower ones are there so that tests reach
// each of them on any processor.
enum class ScanWidth { kWidest, kSse2, kBytes };
void SetScanWidth(ScanWidth width) noexcept;

// Whether a long run is crossed in parts on threads of their own (the
// default) or on the calling thread alone. Both give the same results; the
// switch is there for the benchmark that weighs the threads.
//   SetScanThreads(false);  // every scan on the caller's thread
void SetScanThreads(bool on) noexcept;

// Ctrl+Right: from `pos`, past the rest of the word or punctuation run it
// stands in, then past the white space behind it; stops at the end.
//   NextWordStart("ab, cd", 0) == 2   // ", " is a run of its own
//   NextWordStart("ab  cd", 0) == 4
std::size_t NextWordStart(const GapBuffer &text, std::size_t pos);

// Ctrl+Left: back over white space, then to the start of the run before it.
//   PreviousWordStart("ab  cd", 6) == 4
//   PreviousWordStart("ab  cd", 4) == 0
std::size_t PreviousWordStart(const GapBuffer &text, std::size_t pos);

// Where the white space that ends at `pos` starts (`pos` itself when the
// byte before it is not white space): behind a NextWordStart, the end of
// the run it crossed, which holds no white space and so no line break.
//   WhiteSpaceStart("ab  cd", 4) == 2
std::size_t WhiteSpaceStart(const GapBuffer &text, std::size_t pos);

// The run of bytes of one class around `pos`, as a double click selects it:
// [first, second). At the end of the text it is the run before `pos`.
//   WordAt("ab, cd", 4) == {4, 6}
std::pair<std::size_t, std::size_t> WordAt(const GapBuffer &text, std::size_t pos);

// Where the run of bytes of class `c` that goes on from `pos` ends: the
// first position in [pos, limit) whose byte is of another class, else
// `limit` (clamped to the text's size).
//   RunEnd("ab, cd", 0, ByteClass::kWord) == 2
//   RunEnd("abcd", 0, ByteClass::kWord, 3) == 3
std::size_t RunEnd(const GapBuffer &text, std::size_t pos, ByteClass c,
                   std::size_t limit = static_cast<std::size_t>(-1));
// Where the run of bytes of class `c` that ends at `pos` starts: `pos`
// itself when the byte before it is of another class (or `pos` is 0).
//   RunStart("ab, cd", 2, ByteClass::kWord) == 0
std::size_t RunStart(const GapBuffer &text, std::size_t pos, ByteClass c);

}  // namespace lettermill::text
