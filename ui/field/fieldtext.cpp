/*
 * Copies a range of a gap buffer, which comes as two spans, into one Qt string or byte array; the
 * spoken form shortens line breaks after decoding.
 */
#include "fieldtext.h"

#include <string_view>

#include "cp1251.h"

namespace lettermill {

QString DecodeRange(const text::GapBuffer &text, std::size_t pos, std::size_t n) {
  const auto [a, b] = text.Spans(pos, n);
  // Each byte becomes exactly one QChar, so the loop below fills this uninitialized length
  // completely.
  QString out(static_cast<qsizetype>(a.size() + b.size()), Qt::Uninitialized);
  QChar *o = out.data();
  for (const std::string_view part : {a, b}) {
    for (const char c : part) *o++ = QChar(cp1251::ToUnicode(static_cast<unsigned char>(c)));
  }
  return out;
}

QByteArray BytesOf(const text::GapBuffer &text, std::size_t pos, std::size_t n) {
  const auto [a, b] = text.Spans(pos, n);
  QByteArray bytes;
  bytes.reserve(static_cast<qsizetype>(a.size() + b.size()));
  bytes.append(a.data(), static_cast<qsizetype>(a.size()));
  bytes.append(b.data(), static_cast<qsizetype>(b.size()));
  return bytes;
}

QString SpokenRange(const text::GapBuffer &text, std::size_t pos, std::size_t n, bool multi_line) {
  // Only whole pairs shrink: 2 bytes of "X\r\nY" from 0 stay "X\r".
  QString out = DecodeRange(text, pos, n);
  // A line break is one character: its CR goes, its LF stays.
  if (multi_line && out.contains(u'\r')) out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return out;
}

}  // namespace lettermill
