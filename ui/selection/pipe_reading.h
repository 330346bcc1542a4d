#pragma once

// The steps of reading another program's Wayland clipboard that need no
// compositor: which of the offered MIME types a paste takes, and reading the
// pipe the source writes the data into, to its end. The reader in
// waylandselection.cpp asks the compositor for the data; the tests feed these
// made-up lists and pipes of their own.

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "selection_reading.h"

namespace lettermill::wayland {

// The MIME types a paste takes, best first: the fields' exact bytes
// (kFieldBytesMimeType), then text, in the order the toolkit's own paste
// prefers it and then the X11 names some sources also offer. Every text type
// carries UTF-8 here: Wayland converts nothing between types, and sources
// (wl-copy among them) serve the same UTF-8 under each name.
inline constexpr std::array<std::string_view, 6> kPasteTypes = {"application/x-lettermill-cp1251",
                                                                "text/plain;charset=utf-8",
                                                                "UTF8_STRING",
                                                                "text/plain",
                                                                "STRING",
                                                                "TEXT"};

// The index in kPasteTypes of the first one that `offered` (a source's MIME
// types, as it lists them) holds; nullopt when it holds none. Names are
// compared exactly, as sources and the toolkit write them.
//   ChoosePasteType({"TEXT", "text/plain"}) == 3  // "text/plain"
//   ChoosePasteType({"image/png"}) == std::nullopt
std::optional<std::size_t> ChoosePasteType(std::span<const std::string> offered);

// How long a source may be silent (nothing written, its end not closed)
// before the paste gives up, and how long the whole transfer may take.
struct PipeLimits {
  std::chrono::milliseconds silence = x11::kStepTimeout;
  std::chrono::milliseconds whole = x11::kTransferTimeout;
};

enum class PipeOutcome {
  kRead,     // the sink holds all the source wrote, to its closing its end
  kNoRoom,   // the sink had no room for the next piece
  kSilent,   // nothing came for `silence`
  kTooSlow,  // the whole took longer than `whole`
  kFailed,   // the read failed, or the sink failed otherwise
};

// Reads `fd` (the read end of a pipe, best made non-blocking) to its end,
// each piece read into `buffer` (a large one: each read takes what the pipe
// holds, up to its size) and handed to `sink` as it comes: Grow(total) before
// each piece, then Append(). Stops at the first of the end of the data, a
// silence or a whole longer than `limits` allow, a sink without room
// (Grow() false, or Append() throwing std::bad_alloc), or a failed read.
// Only kRead says the sink holds the whole; after any other outcome its bytes
// are to be thrown away. Leaves `fd` open. Never throws.
//   const PipeOutcome got = ReadPipe(read_end, sink, buffer);
//   if (got == PipeOutcome::kRead) Use(sink);
PipeOutcome ReadPipe(int fd, x11::TransferSink &sink, std::span<char> buffer,
                     PipeLimits limits = {}) noexcept;

}  // namespace lettermill::wayland
