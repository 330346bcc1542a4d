/*
 * Measures every byte value once, in the constructor, and later paints byte strings from the
 * stored results. For each byte it keeps an advance, a glyph index and a slot in a shared list of
 * raw fonts. Draw only reads these tables, adding up advances to place each glyph.
 */
#include "byteglyphs.h"

#include <QFontMetrics>
#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

#include "cp1251.h"

namespace lettermill {

char16_t ByteGlyphs::Shown(unsigned char byte) {
  if (byte < 0x20) return static_cast<char16_t>(0x2400 + byte);
  if (byte == 0x7F) return 0x2421;
  // This byte and 0xAD need their own cases before the look-up, which would give the invisible
  // U+0098 and U+00AD.
  if (byte == 0x98) return 0xFFFD;
  if (byte == 0xAD) return u'-';
  return cp1251::ToUnicode(byte);
}

ByteGlyphs::ByteGlyphs(const QFont &font) {
  QFont plain = font;
  // With kerning, a byte's width would depend on its neighbours, and one advance per byte could
  // not be summed.
  plain.setKerning(false);
  const QFontMetrics metrics(plain);
  ascent_ = metrics.ascent();
  descent_ = metrics.descent();
  line_height_ = metrics.height();
  for (int b = 0; b < 256; ++b) {
    // A one-character layout picks the font that has the glyph, fallbacks
    // included, as painting the character in a text would.
    QTextLayout layout(QString(QChar(Shown(static_cast<unsigned char>(b)))), plain);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    const qreal advance = line.isValid() ? line.horizontalAdvance() : 0;
    advances_[b] = static_cast<std::int32_t>(std::lround(advance * text::kAdvanceUnit));
    const QList<QGlyphRun> runs = layout.glyphRuns();
    // The advance is already stored, so a byte without a glyph still takes up its width.
    if (runs.isEmpty() || runs.front().glyphIndexes().isEmpty()) continue;
    const QRawFont raw = runs.front().rawFont();
    std::size_t index = 0;
    while (index < fonts_.size() && !(fonts_[index] == raw)) ++index;
    if (index == fonts_.size()) {
      // Slots must fit the 8-bit Glyph::font; a byte needing yet another font stays undrawn.
      if (fonts_.size() == 255) continue;
      fonts_.push_back(raw);
    }
    glyphs_[b] = {runs.front().glyphIndexes().front(), static_cast<std::uint8_t>(index), true};
  }
}

void ByteGlyphs::Draw(QPainter &painter, qreal x, qreal y, std::string_view bytes) const {
  // One glyph run for each stretch of bytes drawn from the same font.
  QList<quint32> indexes;
  QList<QPointF> positions;
  indexes.reserve(static_cast<qsizetype>(bytes.size()));
  positions.reserve(static_cast<qsizetype>(bytes.size()));
  // Counted in whole advance units, so rounding errors don't build up along the row.
  std::int64_t pen = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Glyph &first = glyphs_[static_cast<unsigned char>(bytes[i])];
    indexes.clear();
    positions.clear();
    for (; i < bytes.size(); ++i) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      const Glyph &g = glyphs_[b];
      // Leaves i on this byte, which starts the next stretch: fonts 0, 0, 1 give runs of two
      // glyphs and one.
      if (g.drawn && first.drawn && g.font != first.font) break;
      if (g.drawn && first.drawn) {
        indexes.append(g.index);
        positions.append(QPointF(x + static_cast<qreal>(pen) / text::kAdvanceUnit, y));
      } else if (g.drawn != first.drawn) {
        break;
      }
      pen += advances_[b];
    }
    if (!first.drawn || indexes.isEmpty()) continue;
    QGlyphRun run;
    run.setRawFont(fonts_[first.font]);
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    // The positions already include x and y, hence the zero origin.
    painter.drawGlyphRun(QPointF(0, 0), run);
  }
}

}  // namespace lettermill
