#include "fieldclipboard.h"

#include <QGuiApplication>
#include <QMimeData>
#include <QWidget>
#include <new>
#include <utility>

#include "cp1251.h"
#include "fieldmime.h"
#include "text_model.h"
#include "waylandselection.h"
#include "x11selection.h"

namespace lettermill {

namespace {
const QMimeData *ClipboardData(QClipboard::Mode mode) {
  QClipboard *clipboard = QGuiApplication::clipboard();
  if (!clipboard) return nullptr;
  if (mode == QClipboard::Selection && !clipboard->supportsSelection()) return nullptr;
  if (mode != QClipboard::Selection && mode != QClipboard::Clipboard) return nullptr;
  return clipboard->mimeData(mode);
}

// Whether the toolkit in this process owns the clipboard in `mode`. It then
// serves the data on this thread, so a reader of our own, which waits for
// the owner's answer, would wait on itself: the toolkit hands over its
// data instead.
bool OwnedHere(QClipboard::Mode mode) {
  QClipboard *clipboard = QGuiApplication::clipboard();
  return !clipboard ||
         (mode == QClipboard::Selection ? clipboard->ownsSelection() : clipboard->ownsClipboard());
}
}  // namespace

Pasted PasteFromClipboard(QClipboard::Mode mode, std::optional<FieldLines> lines) {
  if (!OwnedHere(mode)) {
    if (std::optional<Pasted> read = x11::Read(mode, lines)) return *std::move(read);
    if (std::optional<Pasted> read = wayland::Read(mode, lines)) return *std::move(read);
  }
  return PasteFrom(ClipboardData(mode), lines);
}

bool ClipboardOffersText(QClipboard::Mode mode) {
  if (!OwnedHere(mode)) {
    if (std::optional<bool> offered = x11::OffersText(mode)) return *offered;
  }
  return OffersText(ClipboardData(mode));
}

FieldClipboard::FieldClipboard(QWidget *field, const text::TextModel &model, bool multi_line)
    : field_(field), model_(model), multi_line_(multi_line) {
  // Before the first drop: serving also notes when a drop was made.
  x11::ServeFieldData();
}

QByteArray FieldClipboard::Entering(QStringView text) const {
  QByteArray held = cp1251::HeldBytes(text);
  if (!multi_line_) {
    // A search first: most text pasted into one line holds no line end,
    // and a search costs a fraction of a pass that moves every byte.
    if (held.contains('\r') || held.contains('\n')) {
      held.removeIf([](char c) { return c == '\r' || c == '\n'; });
    }
    return held;
  }
  // CR LF and a lone LF are line breaks, the common line ends of both
  // worlds; a lone CR stays the byte CR.
  qsizetype lone = 0;
  for (qsizetype i = 0; i < held.size(); ++i) {
    if (held[i] == '\n' && (i == 0 || held[i - 1] != '\r')) ++lone;
  }
  if (lone == 0) return held;
  QByteArray bytes;
  bytes.reserve(held.size() + lone);
  for (qsizetype i = 0; i < held.size(); ++i) {
    if (held[i] == '\n' && (i == 0 || held[i - 1] != '\r')) bytes.append('\r');
    bytes.append(held[i]);
  }
  return bytes;
}

bool FieldClipboard::CanInsert(const QMimeData *source) { return OffersText(source); }

bool FieldClipboard::Offers(QClipboard::Mode mode) { return ClipboardOffersText(mode); }

TakenBytes FieldClipboard::BytesFrom(Pasted pasted) const {
  if (pasted.out_of_memory) throw std::bad_alloc();
  if (pasted.held) return TakenBytes(std::move(pasted.kept));
  if (!pasted.exact) return Entering(pasted.text);
  // A field's own bytes keep their line breaks in a field of lines; NUL,
  // which ends a field's text, never enters one.
  const bool one_line = !multi_line_;
  pasted.bytes.removeIf(
      [one_line](char c) { return c == '\0' || (one_line && (c == '\r' || c == '\n')); });
  return std::move(pasted.bytes);
}

TakenBytes FieldClipboard::BytesFrom(const QMimeData *source) const {
  return BytesFrom(PasteFrom(source, Lines()));
}

TakenBytes FieldClipboard::Taken(QClipboard::Mode mode) const {
  return BytesFrom(PasteFromClipboard(mode, Lines()));
}

QMimeData *FieldClipboard::MimeForSelection() const {
  const std::size_t s = model_.SelectionStart(), e = model_.SelectionEnd();
  return FieldMime::Snapshot(model_.bytes().Copy(s, e - s));
}

QMimeData *FieldClipboard::MimeForDrag() const {
  auto *mime = static_cast<FieldMime *>(MimeForSelection());
  x11::ServeDrag(mime);
  return mime;
}

TakenBytes FieldClipboard::Dropped(const QMimeData *source, bool from_here) const {
  if (!from_here && source) {
    // The toolkit's reader asks for the data in one piece and gives
    // nothing, with no sign of failure, once it is too large.
    QList<QByteArray> offered;
    for (const QString &format : source->formats()) offered.append(format.toLatin1());
    if (std::optional<Pasted> dropped = x11::ReadDrop(offered, Lines())) {
      return BytesFrom(*std::move(dropped));
    }
  }
  return BytesFrom(source);
}

void FieldClipboard::Copy() const {
  if (model_.HasSelection()) QGuiApplication::clipboard()->setMimeData(MimeForSelection());
}

void FieldClipboard::OwnPrimary() {
  if (!model_.HasSelection()) return;
  QClipboard *clipboard = QGuiApplication::clipboard();
  if (!clipboard->supportsSelection()) return;
  // Once owned, the selection is read when asked for, so a selection that
  // changes needs nothing here. Whether it is still owned is asked: the
  // toolkit on Wayland keeps the data it lost to another owner, where on
  // X11 it deletes it.
  if (primary_ && clipboard->ownsSelection() &&
      clipboard->mimeData(QClipboard::Selection) == primary_) {
    return;
  }
  FieldMime *mime = FieldMime::Live(field_, [this] {
    ++primary_reads_;
    const std::size_t s = model_.SelectionStart(), e = model_.SelectionEnd();
    const auto [first, second] = model_.bytes().Spans(s, e - s);
    return ByteSpans{first, second};
  });
  primary_ = mime;
  clipboard->setMimeData(mime, QClipboard::Selection);
}

}  // namespace lettermill
