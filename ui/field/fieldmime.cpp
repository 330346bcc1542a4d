#include "fieldmime.h"

#include <QGuiApplication>
#include <QMetaType>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "cp1251.h"
#include "enteringtext.h"
#include "memoryroom.h"

namespace lettermill {
namespace {

const QString &TextType() {
  static const QString type = QStringLiteral("text/plain");
  return type;
}

const QString &Utf8TextType() {
  static const QString type = QStringLiteral("text/plain;charset=utf-8");
  return type;
}

const QString &BytesType() {
  static const QString type = QString::fromLatin1(kFieldBytesMimeType);
  return type;
}

// The UTF-8 of each byte's character: its length, then up to 3 units.
struct Utf8Char {
  unsigned char size;
  char units[3];
};

const std::array<Utf8Char, 256> &Utf8Table() {
  static const std::array<Utf8Char, 256> table = [] {
    std::array<Utf8Char, 256> t{};
    for (int b = 0; b < 256; ++b) {
      const char16_t c = cp1251::ToUnicode(static_cast<unsigned char>(b));
      Utf8Char &u = t[static_cast<std::size_t>(b)];
      if (c < 0x80) {
        u = {1, {static_cast<char>(c), 0, 0}};
      } else if (c < 0x800) {
        u = {2, {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), 0}};
      } else {
        // The code page has no character outside the BMP and no surrogate.
        u = {3,
             {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))}};
      }
    }
    return t;
  }();
  return table;
}

// Text asked for as bytes goes to other programs as UTF-8, which the X11
// clipboard may convert once more (to Latin-1 through UTF-16 for the STRING
// target): room for three more times the data keeps those conversions from
// failing inside the toolkit.
constexpr std::size_t kToolkitCopies = 3;

bool Room(std::size_t bytes, std::size_t copies) {
  return bytes <= static_cast<std::size_t>(-1) / (copies + 1) && RoomToGrow(bytes * (copies + 1));
}

}  // namespace

namespace {
// ASCII, which is most text and every hex digit, goes eight bytes at a
// time: its UTF-8 is itself.
constexpr std::size_t kWord = sizeof(std::uint64_t);
bool AllAscii(const char *p) {
  std::uint64_t w;
  std::memcpy(&w, p, kWord);
  return (w & 0x8080808080808080u) == 0;
}
}  // namespace

std::size_t Utf8SizeOf(ByteSpans bytes) {
  const auto &table = Utf8Table();
  std::size_t n = 0;
  for (const std::string_view part : {bytes.first, bytes.second}) {
    const char *p = part.data();
    const char *const end = p + part.size();
    while (p < end) {
      if (end - p >= static_cast<std::ptrdiff_t>(kWord) && AllAscii(p)) {
        n += kWord;
        p += kWord;
      } else {
        n += table[static_cast<unsigned char>(*p++)].size;
      }
    }
  }
  return n;
}

QByteArray Utf8Of(ByteSpans bytes) {
  const auto &table = Utf8Table();
  QByteArray out(static_cast<qsizetype>(Utf8SizeOf(bytes)), Qt::Uninitialized);
  char *o = out.data();
  for (const std::string_view part : {bytes.first, bytes.second}) {
    const char *p = part.data();
    const char *const end = p + part.size();
    while (p < end) {
      if (end - p >= static_cast<std::ptrdiff_t>(kWord) && AllAscii(p)) {
        std::memcpy(o, p, kWord);
        o += kWord;
        p += kWord;
      } else {
        const Utf8Char &u = table[static_cast<unsigned char>(*p++)];
        std::memcpy(o, u.units, u.size);
        o += u.size;
      }
    }
  }
  return out;
}

FieldMime *FieldMime::Live(QObject *field, Reader reader) {
  auto *mime = new FieldMime;
  mime->live_ = true;
  mime->field_ = field;
  mime->reader_ = std::move(reader);
  return mime;
}

FieldMime *FieldMime::Snapshot(std::string bytes) {
  auto *mime = new FieldMime;
  mime->bytes_ = std::make_shared<const std::string>(std::move(bytes));
  return mime;
}

QStringList FieldMime::formats() const {
  if (live_ && !field_) return {};
  try {
    // The UTF-8 form by its own name too: Wayland has no conversion between
    // targets, and its clients (wl-paste, GTK) ask for it by that name.
    return {TextType(), Utf8TextType(), BytesType()};
  } catch (...) {
    return {};
  }
}

bool FieldMime::hasFormat(const QString &mime_type) const {
  if (live_ && !field_) return false;
  return mime_type == TextType() || mime_type == Utf8TextType() || mime_type == BytesType();
}

QVariant FieldMime::retrieveData(const QString &mime_type, QMetaType type) const {
  try {
    return Make(mime_type, type);
  } catch (...) {
    // Out of memory, or a reader that failed: the requester gets nothing,
    // and nothing here changed.
    return QVariant();
  }
}

QVariant FieldMime::Make(const QString &mime_type, QMetaType type) const {
  if (!hasFormat(mime_type)) return QVariant();
  const ByteSpans bytes = live_ ? reader_() : ByteSpans{*bytes_, {}};
  if (mime_type == BytesType()) {
    if (!Room(bytes.size(), 0)) return QVariant();
    QByteArray out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    out.append(bytes.first.data(), static_cast<qsizetype>(bytes.first.size()));
    out.append(bytes.second.data(), static_cast<qsizetype>(bytes.second.size()));
    return out;
  }
  if (type.id() == QMetaType::QString) {
    if (!Room(2 * bytes.size(), 0)) return QVariant();
    QString out(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar *o = out.data();
    for (const std::string_view part : {bytes.first, bytes.second}) {
      for (const char c : part) *o++ = QChar(cp1251::ToUnicode(static_cast<unsigned char>(c)));
    }
    return out;
  }
  if (!Room(Utf8SizeOf(bytes), kToolkitCopies)) return QVariant();
  return Utf8Of(bytes);
}

std::optional<QByteArray> FieldMime::ExactBytes() const {
  if (live_ && !field_) return QByteArray();
  const QVariant bytes = retrieveData(BytesType(), QMetaType(QMetaType::QByteArray));
  if (!bytes.isValid()) return std::nullopt;
  return bytes.toByteArray();
}

std::shared_ptr<const std::string> FieldMime::SharedBytes() const {
  try {
    if (!live_) return bytes_;
    if (!field_) return std::make_shared<const std::string>();
    const ByteSpans bytes = reader_();
    if (!Room(bytes.size(), 0)) return nullptr;
    auto copy = std::make_shared<std::string>();
    copy->reserve(bytes.size());
    copy->append(bytes.first).append(bytes.second);
    return copy;
  } catch (...) {
    return nullptr;
  }
}

std::size_t Utf8PrefixFitting(std::string_view bytes, std::size_t room) {
  const auto &table = Utf8Table();
  std::size_t i = 0, n = 0;
  while (i < bytes.size()) {
    if (bytes.size() - i >= kWord && n + kWord <= room && AllAscii(bytes.data() + i)) {
      i += kWord;
      n += kWord;
      continue;
    }
    const std::size_t size = table[static_cast<unsigned char>(bytes[i])].size;
    if (n + size > room) break;
    n += size;
    ++i;
  }
  return i;
}

QByteArray Latin1Of(std::string_view bytes) {
  QByteArray out(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  char *o = out.data();
  for (const char b : bytes) {
    const char16_t c = cp1251::ToUnicode(static_cast<unsigned char>(b));
    *o++ = c < 0x100 ? static_cast<char>(c) : '?';
  }
  return out;
}

Pasted PasteFrom(const QMimeData *source, std::optional<FieldLines> lines) {
  if (!source) return {};
  // A field's own data, pasted in this process: a failure to make it is
  // told apart from an empty selection.
  if (const auto *own = qobject_cast<const FieldMime *>(source)) {
    Pasted pasted;
    pasted.exact = true;
    if (std::optional<QByteArray> bytes = own->ExactBytes()) {
      pasted.bytes = *std::move(bytes);
    } else {
      pasted.out_of_memory = true;
    }
    return pasted;
  }
  try {
    // One question for the formats: the toolkit's X11 clipboard asks the
    // owner again on every formats(), hasFormat() or hasText() while it has
    // no answer, each time waiting its full timeout.
    const QStringList formats = source->formats();
    Pasted pasted;
    if (formats.contains(BytesType())) {
      pasted.exact = true;
      pasted.bytes = source->data(BytesType());
    } else if (formats.contains(Utf8TextType())) {
      // As it came, without the toolkit's conversion to UTF-16 and back.
      const QByteArray utf8 = source->data(Utf8TextType());
      if (lines) {
        pasted.kept = EnteringText::Of(EnteringText::Encoding::kUtf8, *lines == FieldLines::kMany,
                                        std::string_view(utf8.constData(), utf8.size()));
        pasted.held = true;
      } else {
        pasted.text = QString::fromUtf8(utf8);
      }
    } else if (formats.contains(TextType())) {
      // text() asks for the UTF-8 form first, which is not offered here, so
      // that question goes no further than the source's list.
      pasted.text = source->text();
    }
    return pasted;
  } catch (const std::bad_alloc &) {
    return Pasted::NoRoom();
  } catch (...) {
    return {};
  }
}

bool OffersText(const QMimeData *source) {
  if (!source) return false;
  try {
    const QStringList formats = source->formats();
    return formats.contains(BytesType()) || formats.contains(TextType()) ||
           formats.contains(Utf8TextType());
  } catch (...) {
    return false;
  }
}

}  // namespace lettermill
