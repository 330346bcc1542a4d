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
// and waits at most kStepTimeoutMs for each answer (a silent owner costs one
// wait). The size the owner announces (the property's length, or the size
// an INCR transfer announces) is checked against the room left before
// anything of that size is allocated; the transfer is then read whole or
// abandoned, and nothing of it is kept.

#include <QByteArray>
#include <QClipboard>
#include <QList>
#include <optional>

#include "pasted.h"

namespace lettermill::x11 {

inline constexpr int kStepTimeoutMs = 5000;

// What a paste takes from the selection in `mode`, read from its owner:
// the exact bytes of a field if offered, else text. nullopt when this
// process cannot read the selection itself (not on X11, no connection to
// the display); the caller then asks the toolkit. A selection without an
// owner, an owner that does not answer in time, or one that offers no text
// gives an empty result; one too large for the room left gives an empty
// result with out_of_memory set. Never throws.
std::optional<Pasted> Read(QClipboard::Mode mode);

// Whether the owner of the selection in `mode` offers text or a field's
// bytes, by its targets alone; nullopt as for Read().
std::optional<bool> OffersText(QClipboard::Mode mode);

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
