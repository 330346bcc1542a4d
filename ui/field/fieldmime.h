#pragma once

// A field's side of the clipboard and the X11 primary selection: what it
// hands over when text is selected or copied, and what a paste takes.
//
// Handing over costs nothing until someone asks. The primary selection is a
// live view of the field: its data is made when a client asks for it, from
// the field's bytes at that moment. A copy keeps one copy of the selected
// bytes, one byte per character; its text and its exact bytes are made from
// that copy on request, in the format asked for. A request that cannot be
// served (memory ran out) gets nothing and changes nothing: no exception of
// ours reaches the toolkit, whose clipboard code does not survive one.

#include <QByteArray>
#include <QClipboard>
#include <QMimeData>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pasted.h"

namespace lettermill {

// A stretch of a field's bytes in up to two parts, as a gap buffer holds
// them; valid until the field changes.
struct ByteSpans {
  std::string_view first, second;
  std::size_t size() const { return first.size() + second.size(); }
};

// What a field hands to the clipboard: text/plain and
// text/plain;charset=utf-8 (the bytes as Windows-1251 characters, one per
// byte, CR LF kept as it is) and kFieldBytesMimeType (the bytes themselves).
//
// Live(field, reader): owns no copy. Each request calls `reader` for the
// selected bytes at that moment; once `field` is gone it offers nothing.
// Snapshot(bytes): owns `bytes`.
//
// A request that cannot be made (std::bad_alloc, or too little room under an
// address-space limit for the data and the toolkit's conversions of it)
// gives an empty QVariant. formats(), hasFormat() and retrieveData() never
// throw.
//   auto *mime = FieldMime::Live(edit, [edit] { return edit->SelectedSpans(); });
//   QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Selection);
class FieldMime : public QMimeData {
  Q_OBJECT

 public:
  using Reader = std::function<ByteSpans()>;

  static FieldMime *Live(QObject *field, Reader reader);
  static FieldMime *Snapshot(std::string bytes);

  QStringList formats() const override;
  bool hasFormat(const QString &mime_type) const override;

  // The bytes, for a paste in this process; empty once a live field is
  // gone; nullopt when the room for them is not there.
  std::optional<QByteArray> ExactBytes() const;

  // The bytes as one string that outlives this object, for a transfer to
  // another program that may end after the field has changed: a copy's own
  // bytes, shared; a live field's selection, copied once if the room for
  // one copy is there. Empty once a live field is gone; null when the room
  // is not there. Never throws.
  //   auto bytes = mime->SharedBytes();
  //   if (!bytes) refuse();  // too little room for one copy
  std::shared_ptr<const std::string> SharedBytes() const;

 protected:
  QVariant retrieveData(const QString &mime_type, QMetaType type) const override;

 private:
  FieldMime() = default;
  QVariant Make(const QString &mime_type, QMetaType type) const;

  bool live_ = false;
  QPointer<QObject> field_;
  Reader reader_;
  std::shared_ptr<const std::string> bytes_;
};

// `bytes` as UTF-8 of their Windows-1251 characters, in one allocation of
// the exact size.
//   Utf8Of({"\xCF\xF0", ""}) == "\xD0\x9F\xD1\x80"
QByteArray Utf8Of(ByteSpans bytes);

// The size of Utf8Of(bytes), without making it.
std::size_t Utf8SizeOf(ByteSpans bytes);

// How many of the first `bytes` have a UTF-8 of at most `room` units: a
// piece of the text that fits in a buffer of that size, never splitting a
// character. 0 when the first character alone does not fit.
//   Utf8PrefixFitting("\xCF\xF0ab", 5) == 2   // "\xD0\x9F\xD1\x80" is 4 units
std::size_t Utf8PrefixFitting(std::string_view bytes, std::size_t room);

// `bytes` as Latin-1 of their Windows-1251 characters, one unit each; a
// character that Latin-1 lacks becomes '?'.
//   Latin1Of("a\xC0\xA0") == "a?\xA0"
QByteArray Latin1Of(std::string_view bytes);

// Takes what a paste wants from `source`: asks for its formats once, then
// for one format: the exact bytes if offered, else text/plain. A source
// whose owner does not answer therefore costs one wait, where hasFormat(),
// hasText() and text() would each ask it again. Never throws; running out of
// memory gives an empty result with out_of_memory set. A null source gives
// an empty result. With `lines`, UTF-8 text comes held, made for a field
// with those lines in one pass, with no string of characters.
//   PasteFrom(mime, FieldLines::kOne).bytes == "ab"  // mime's text "a\nb"
Pasted PasteFrom(const QMimeData *source, std::optional<FieldLines> lines = std::nullopt);

// Whether `source` offers something to paste, by its formats alone: the
// data is not fetched.
bool OffersText(const QMimeData *source);

}  // namespace lettermill
