#pragma once

// Reading another program's X11 selection (the clipboard or the primary
// selection) over a connection of our own, in place of the toolkit's X11
// clipboard. The toolkit's reader allocates as much as the owner announces
// without a check, in code that does not survive an allocation failure: a
// paste too large for the room left under an address-space limit leaked the
// data it had read and left the owner's transfer half done, so that later
// pastes read its leftovers as atoms and failed. It also asks a silent
// owner again with every question, waiting its timeout each time.
//
// Here each paste asks the owner for its targets once, then for one target,
// and waits at most 5 s for each answer (a silent owner costs one wait), and
// at most 15 s for all the pieces of a transfer (INCR); a transfer served
// to a reader that stops asking for 15 s is ended. The size the owner announces (the property's
// length, or the size an INCR transfer announces) is checked against the room left before anything
// of that size is allocated; the transfer is then read whole or abandoned, and nothing of it is
// kept. The steps of that reading, apart from the connection, are SelectionReading's
// (selection_reading.h).

#include <QByteArray>
#include <QClipboard>
#include <QList>
#include <functional>
#include <optional>

#include "pasted.h"

class QObject;

namespace lettermill {
class FieldMime;
}

namespace lettermill::x11 {

// What a paste takes from the selection in `mode`, read from its owner:
// the exact bytes of a field if offered, else text. nullopt when this
// process cannot read the selection itself (not on X11, no connection to
// the display); the caller then asks the toolkit. For another program's
// selection only: the toolkit serves this process's own on this thread,
// which would wait here on itself (see FieldClipboard). A selection without an
// owner, an owner that does not answer in time, or one that offers no text
// gives an empty result; one too large for the room left gives an empty
// result with out_of_memory set. Never throws.
//
// With `lines`, text comes as the bytes a field with those lines keeps
// (`held`), each piece turned into them as it arrives (EnteringText), so
// that a large paste makes no string of characters and costs little more
// than its transfer.
//   const std::optional<Pasted> p = x11::Read(QClipboard::Clipboard, FieldLines::kOne);
std::optional<Pasted> Read(QClipboard::Mode mode, std::optional<FieldLines> lines = std::nullopt);

// Whether the owner of the selection in `mode` offers text or a field's
// bytes, by its targets alone; nullopt as for Read().
std::optional<bool> OffersText(QClipboard::Mode mode);

// Serving this process's fields to other programs (the primary
// selection, the clipboard and a drag's XdndSelection) from the toolkit's
// own connection, in place of the toolkit's answer. The toolkit sends the
// whole data in one request, which the server refuses above its largest
// request (16 MiB here), ending the program; and it makes up to three
// copies of it first. Here a request for text or a field's bytes is
// answered from one copy at most (none for a copy already kept), in pieces
// (INCR) when it is larger than one piece, each piece made when the reader
// asks for it; a request that finds no room even for that one copy is
// refused (property None), which the reader sees. Other targets (TARGETS,
// TIMESTAMP, MULTIPLE) are the toolkit's.
//
// ServeFieldData() installs this once the application exists; calling it
// again does nothing, and off X11 it does nothing. Never throws.
void ServeFieldData();

// Makes `mime` the data that requests for the XdndSelection get while the
// drag it belongs to lasts (until the mime is deleted, or another drag
// starts). Never throws.
//   auto *drag = new QDrag(field);
//   drag->setMimeData(mime);
//   x11::ServeDrag(mime);
void ServeDrag(FieldMime *mime);

// Calls `done` (queued, in `context`'s thread, not once `context` is gone)
// when the other program that took the drop of the last drag ServeDrag()
// served says it is finished: `moved` when it took the text whole, as a
// move. Never called when it says nothing. Returns false, and keeps
// nothing, off X11. Never throws.
//   x11::WhenDropFinished(this, [this](bool moved) { if (moved) Delete(); });
bool WhenDropFinished(QObject *context, std::function<void(bool moved)> done);

// What a drop from another program brings, read from the XdndSelection
// as of the drop's time, in the target ChooseTarget() takes among the
// `offered` formats (the drop's): whole, or an empty result (out_of_memory
// set when the room for it was not there). nullopt when this process
// cannot read it itself (not on X11). Call it while handling the drop.
// Never throws.
// With `lines`, text comes held, as Read() makes it.
//   const std::optional<Pasted> dropped = x11::ReadDrop(formats);
std::optional<Pasted> ReadDrop(const QList<QByteArray> &offered,
                               std::optional<FieldLines> lines = std::nullopt);

// The target a paste asks for among the names of those an owner offers, in
// this order: the fields' exact bytes, "UTF8_STRING",
// "text/plain;charset=utf-8", "STRING", "TEXT", "text/plain"; empty when
// none of them is offered.
//   ChooseTarget({"TARGETS", "STRING", "UTF8_STRING"}) == "UTF8_STRING"
QByteArray ChooseTarget(const QList<QByteArray> &offered);

// The characters of `data` received as `target` (one ChooseTarget()
// gives): Latin-1 for "STRING", UTF-8 for the others.
QString TextOf(const QByteArray &target, const QByteArray &data);

}  // namespace lettermill::x11
