#include "byteglyphs.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <new>

#include "cp1251.h"

namespace lettermill {
namespace {

// The names of the control codes 0x00-0x1F, as text editors show them.
constexpr std::array<std::string_view, 32> kControlNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

}  // namespace

char16_t ByteGlyphs::Shown(unsigned char byte) {
  if (byte < 0x20) return static_cast<char16_t>(0x2400 + byte);
  if (byte == 0x7F) return 0x2421;
  // This byte and 0xAD need their own cases before the look-up, which would give the invisible
  // U+0098 and U+00AD.
  if (byte == 0x98) return 0xFFFD;
  if (byte == 0xAD) return u'-';
  return cp1251::ToUnicode(byte);
}

std::string ByteGlyphs::BoxLabel(unsigned char byte) {
  if (byte < 0x20) return std::string(kControlNames[byte]);
  if (byte == 0x7F) return "DEL";
  static constexpr char kHex[] = "0123456789ABCDEF";
  return {'x', kHex[byte >> 4], kHex[byte & 0xF]};
}

ByteGlyphs::ByteGlyphs(const QFont &font) {
  QFont plain = font;
  plain.setKerning(false);
  const QFontMetrics metrics(plain);
  ascent_ = metrics.ascent();
  descent_ = metrics.descent();
  line_height_ = metrics.height();
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    const QChar shown(Shown(byte));
    // A one-character layout picks the font that has the glyph, fallbacks
    // included, as painting the character in a text would.
    QTextLayout layout(QString(shown), plain);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    const qreal advance = line.isValid() ? line.horizontalAdvance() : 0;
    advances_[b] = static_cast<std::int32_t>(std::lround(advance * text::kAdvanceUnit));
    const QList<QGlyphRun> runs = layout.glyphRuns();
    const bool has_glyph = !runs.isEmpty() && !runs.front().glyphIndexes().isEmpty();
    // Where no font has the character, the layout falls back to the font's
    // "missing glyph" (index 0), which looks the same for every byte.
    const bool missing = has_glyph ? runs.front().glyphIndexes().front() == 0 ||
                                         !runs.front().rawFont().supportsCharacter(shown)
                                   : !shown.isSpace();
    if (missing) {
      MakeBox(byte, plain);
      continue;
    }
    if (!has_glyph) continue;
    const QRawFont raw = runs.front().rawFont();
    std::size_t index = 0;
    while (index < fonts_.size() && !(fonts_[index] == raw)) ++index;
    if (index == fonts_.size()) {
      if (fonts_.size() == 255) continue;
      fonts_.push_back(raw);
    }
    glyphs_[b] = {runs.front().glyphIndexes().front(), static_cast<std::uint8_t>(index), true,
                  false};
  }
}

void ByteGlyphs::MakeBox(unsigned char byte, const QFont &font) {
  if (!label_font_.isValid()) {
    // Small enough that a three-letter name stays about as wide as two or
    // three letters of the text.
    QFont small = font;
    small.setPixelSize(
        std::max(6, static_cast<int>(std::lround(QFontInfo(font).pixelSize() * 0.7))));
    label_font_ = QRawFont::fromFont(small);
  }
  Box box;
  const QString name = QString::fromStdString(BoxLabel(byte));
  const QList<quint32> indexes = label_font_.glyphIndexesForString(name);
  const QList<QPointF> advances = label_font_.advancesForGlyphIndexes(indexes);
  // A pixel of room inside the frame above and below the name, and a little
  // more beside it, where letters would otherwise seem to touch it.
  const int pad = 1, side = 1 + QFontInfo(font).pixelSize() / 8;
  qreal pen = 0;
  for (qsizetype i = 0; i < indexes.size() && i < qsizetype(box.label.size()); ++i) {
    box.label[box.label_size] = indexes[i];
    box.label_at[box.label_size++] = QPointF(pen, 0);
    pen += advances[i].x();
  }
  const int label_width = static_cast<int>(std::ceil(pen));
  const int caps = std::max(1, static_cast<int>(std::lround(label_font_.capHeight())));
  const int width = label_width + 2 * side + 2, height = caps + 2 * pad + 2;
  // The frame stands one pixel from either neighbour, centred between the
  // line's top and bottom.
  const int left = 1;
  const int top = static_cast<int>(std::floor((descent_ - ascent_ - height) / 2.0));
  box.bounds = QRect(left, top, width, height);
  box.edges = {QRect(left, top, width, 1), QRect(left, top + height - 1, width, 1),
               QRect(left, top + 1, 1, height - 2),
               QRect(left + width - 1, top + 1, 1, height - 2)};
  const QPointF label_origin(left + 1 + side + (label_width - pen) / 2, top + 1 + pad + caps);
  for (int i = 0; i < box.label_size; ++i) box.label_at[i] += label_origin;
  advances_[byte] = (width + 2 * left) * text::kAdvanceUnit;
  glyphs_[byte] = {static_cast<quint32>(boxes_.size()), 0, true, true};
  boxes_.push_back(box);
}

void ByteGlyphs::DrawBox(QPainter &painter, const Box &box, QPoint origin,
                         const QColor &colour) const {
  for (const QRect &edge : box.edges) painter.fillRect(edge.translated(origin), colour);
  QList<QPointF> at(box.label_at.begin(), box.label_at.begin() + box.label_size);
  for (QPointF &p : at) p += origin;
  QGlyphRun run;
  run.setRawFont(label_font_);
  run.setGlyphIndexes(QList<quint32>(box.label.begin(), box.label.begin() + box.label_size));
  run.setPositions(at);
  const QPen pen = painter.pen();
  painter.setPen(colour);
  painter.drawGlyphRun(QPointF(0, 0), run);
  painter.setPen(pen);
}

const std::vector<QImage> *ByteGlyphs::BoxImages(const QColor &colour, qreal ratio) const {
  for (const DrawnBoxes &drawn : drawn_boxes_) {
    if (drawn.colour == colour.rgba() && drawn.ratio == ratio) return &drawn.images;
  }
  try {
    // A field paints in few colours (text, selected text, disabled text),
    // so the cache stays small; a painter that cycles colours only empties
    // it.
    if (drawn_boxes_.size() == 8) drawn_boxes_.clear();
    DrawnBoxes drawn{colour.rgba(), ratio, {}};
    drawn.images.reserve(boxes_.size());
    for (const Box &box : boxes_) {
      QImage image((box.bounds.size() * ratio).expandedTo(QSize(1, 1)),
                   QImage::Format_ARGB32_Premultiplied);
      if (image.isNull()) return nullptr;
      image.setDevicePixelRatio(ratio);
      image.fill(Qt::transparent);
      QPainter painter(&image);
      DrawBox(painter, box, -box.bounds.topLeft(), colour);
      painter.end();
      drawn.images.push_back(std::move(image));
    }
    drawn_boxes_.push_back(std::move(drawn));
    return &drawn_boxes_.back().images;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

void ByteGlyphs::Draw(QPainter &painter, qreal x, qreal y, std::string_view bytes) const {
  // One glyph run for each stretch of bytes drawn from the same font; a
  // framed byte is a copy of its frame drawn beforehand in the pen's colour.
  QList<quint32> indexes;
  QList<QPointF> positions;
  indexes.reserve(static_cast<qsizetype>(bytes.size()));
  positions.reserve(static_cast<qsizetype>(bytes.size()));
  int font = -1;
  const auto draw_run = [&] {
    if (indexes.isEmpty()) return;
    QGlyphRun run;
    run.setRawFont(fonts_[font]);
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    painter.drawGlyphRun(QPointF(0, 0), run);
    indexes.clear();
    positions.clear();
  };
  const std::vector<QImage> *box_images = nullptr;
  bool box_images_asked = false;
  const int baseline = static_cast<int>(std::lround(y));
  std::int64_t pen = 0;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    const Glyph &g = glyphs_[b];
    const qreal left = x + static_cast<qreal>(pen) / text::kAdvanceUnit;
    pen += advances_[b];
    if (!g.drawn) continue;
    if (g.boxed) {
      if (!box_images_asked) {
        const QPaintDevice *device = painter.device();
        box_images = BoxImages(painter.pen().color(), device ? device->devicePixelRatioF() : 1);
        box_images_asked = true;
      }
      const Box &box = boxes_[g.index];
      const QPoint origin(static_cast<int>(std::lround(left)), baseline);
      if (box_images) {
        painter.drawImage(origin + box.bounds.topLeft(), (*box_images)[g.index]);
      } else {
        // Out of memory for the copies: slower, but drawn all the same.
        DrawBox(painter, box, origin, painter.pen().color());
      }
      continue;
    }
    if (g.font != font) {
      draw_run();
      font = g.font;
    }
    indexes.append(g.index);
    positions.append(QPointF(left, y));
  }
  draw_run();
}

}  // namespace lettermill
