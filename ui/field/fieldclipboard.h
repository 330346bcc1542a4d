#pragma once

// A field's side of the clipboard, the X11 primary selection and drops:
// what leaves the field (a copy, a drag's data, the primary selection) and
// what enters it from outside (a paste, the middle button, a drop, an input
// method, an assistive tool), as the bytes the field keeps. It never edits:
// the FieldController puts in what enters.
//
// The primary selection is a live view of the selection, made into data
// only when a client asks for it, from the selection at that moment; owning
// it makes no copy. Copies and drags keep one copy of the selected bytes,
// one byte per character. A paste asks its source for its formats once and
// then for one format.

#include <QByteArray>
#include <QClipboard>
#include <QPointer>
#include <QStringView>
#include <cstddef>
#include <optional>

#include "pasted.h"

class QMimeData;
class QWidget;

namespace lettermill {

namespace text {
class TextModel;
}
class FieldMime;

// PasteFrom() and OffersText() for the application's clipboard in `mode`
// (Clipboard or Selection); nothing for a mode the platform lacks. On X11,
// another program's selection is read by x11::Read() and x11::OffersText(),
// which ask for no more than the room left allows; on Wayland, a paste
// from another program is read by wayland::Read() where the compositor
// allows it. With `lines`, text comes held, made for a field with those
// lines as it arrives.
//   const Pasted p = PasteFromClipboard(QClipboard::Clipboard);
//   if (p.out_of_memory) throw std::bad_alloc();  // the box, field unchanged
Pasted PasteFromClipboard(QClipboard::Mode mode, std::optional<FieldLines> lines = std::nullopt);
bool ClipboardOffersText(QClipboard::Mode mode);

class FieldClipboard {
 public:
  // For the field `field`, whose text is `model`; `multi_line` as the
  // field's traits say.
  FieldClipboard(QWidget *field, const text::TextModel &model, bool multi_line);

  // The selection as the clipboard and drags carry it: one copy of its
  // bytes, of which its characters (CR LF kept) and its exact bytes are
  // made on request. The caller owns it. Throws std::bad_alloc.
  QMimeData *MimeForSelection() const;
  // MimeForSelection() for a drag: the same data, which also answers the
  // drag's X11 selection (XdndSelection) while the drag lasts, in pieces
  // of any size. Throws std::bad_alloc.
  QMimeData *MimeForDrag() const;
  // Puts the selection on the clipboard; nothing without one.
  void Copy() const;
  // What a paste from the clipboard in `mode` brings, as bytes to put in.
  // Empty when nothing is there (no owner, a silent one, nothing
  // pastable); std::bad_alloc when the data is there and the room for it
  // is not.
  //   clipboard holds "a\nb": Taken(QClipboard::Clipboard).view() == "a\r\nb"
  //   in a field of lines, "ab" in a one-line field
  TakenBytes Taken(QClipboard::Mode mode) const;
  // Makes the field the owner of the primary selection, when there is a
  // selection and the field does not own it (yet, or any more). No data is made: a
  // client that asks gets the selection as it is when it asks.
  void OwnPrimary();
  // How often the primary selection's data has been made from the field's
  // bytes; selecting alone leaves it as it is.
  std::size_t PrimaryReads() const { return primary_reads_; }

  // What `source` brings into the field, as bytes: its exact bytes if it
  // has them (without NUL, and in a one-line field without CR and LF),
  // else its text as Entering() keeps it. Empty when it brings nothing;
  // std::bad_alloc when the data is there and the room for it is not.
  TakenBytes BytesFrom(const QMimeData *source) const;
  // The same for what a paste took; held text is taken as it is.
  TakenBytes BytesFrom(Pasted pasted) const;
  // What a drop of `source` brings, as BytesFrom(source) does; a drop from
  // another program (`from_here` false) on X11 is read whole from the
  // drag's selection by x11::ReadDrop(). Empty when nothing came whole;
  // std::bad_alloc when the data is there and the room for it is not.
  //   if (clipboard.Dropped(event->mimeData(), event->source()).isEmpty())
  //     event->ignore();  // the source keeps its text
  TakenBytes Dropped(const QMimeData *source, bool from_here) const;
  // Text from outside as the field keeps it: characters the code page
  // lacks become '?'; a one-line field drops CR and LF, a field of lines
  // makes CR LF of a lone LF (a lone CR stays the byte CR).
  //   Entering(u"a\nb") == "a\r\nb" (field of lines), "ab" (one line)
  QByteArray Entering(QStringView text) const;
  // Whether a drop of `source` brings something, by its formats alone.
  static bool CanInsert(const QMimeData *source);
  // Whether the clipboard in `mode` offers something to paste, by its
  // formats alone: its data is not fetched, however large.
  static bool Offers(QClipboard::Mode mode);

 private:
  FieldLines Lines() const { return multi_line_ ? FieldLines::kMany : FieldLines::kOne; }

  QWidget *field_;
  const text::TextModel &model_;
  bool multi_line_;
  // The primary selection while the field owns it; the toolkit deletes it
  // when another owner takes the selection or the field hands a new one.
  QPointer<FieldMime> primary_;
  std::size_t primary_reads_ = 0;
};

}  // namespace lettermill
