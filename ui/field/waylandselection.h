#pragma once

// Reading another program's Wayland clipboard (or primary selection) over a
// Wayland connection of our own, in place of the toolkit's reader. The
// toolkit reads the source's pipe 4 KiB at a time, with a poll before each
// read, into a buffer that grows as it goes, and then makes a string of
// characters of the whole: a paste of 64 MiB took over four times what
// `wl-paste` takes for the same clipboard.
//
// Here the connection speaks the wlroots data-control protocol
// (zwlr_data_control_manager_v1; version 2 for the primary selection), which
// sway, other wlroots compositors and KWin offer, to a device of its own, so
// that nothing of the toolkit's data device (its drags and drops, its focus)
// is disturbed. The connection and the device, once made, are kept for the
// life of the process; a broken one is made again at the next paste. The
// pipe is made large and read in large pieces, each turned into the bytes a
// field keeps as it comes (EnteringText), with the limits of the X11 reader:
// a source silent for 5 s, or a transfer longer than 15 s, gives nothing.

#include <QClipboard>
#include <optional>

#include "pasted.h"

namespace lettermill::wayland {

// What a paste takes from the clipboard in `mode` (Clipboard, or Selection
// for the primary selection), read from its source: the exact bytes of a
// field if offered, else text (kPasteTypes, pipe_reading.h). nullopt when
// this reader cannot serve the paste and the caller should ask the toolkit:
// not on Wayland, no connection, a compositor without data-control (GNOME's)
// or, for the primary selection, without its version 2. For another
// program's clipboard only: the toolkit serves this process's own on this
// thread, which would wait here on itself (see FieldClipboard). An empty
// clipboard, one without
// text, or a source that is silent or too slow gives an empty result; one
// too large for the room left gives an empty result with out_of_memory set,
// and nothing of it is kept. Never throws; every pipe and offer it opens is
// closed.
//
// With `lines`, text comes as the bytes a field with those lines keeps
// (`held`), made as each piece arrives; without, as characters.
//   if (std::optional<Pasted> p = wayland::Read(QClipboard::Clipboard, FieldLines::kMany))
//     return *std::move(p);
std::optional<Pasted> Read(QClipboard::Mode mode, std::optional<FieldLines> lines = std::nullopt);

}  // namespace lettermill::wayland
