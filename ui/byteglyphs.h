#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QRawFont>
#include <QRect>
#include <QtGlobal>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "advances.h"

class QPainter;

namespace lettermill {

// How the 256 bytes of Windows-1251 look in one font: the glyph each shows,
// the font that has it (the given one or a fallback), and its advance. Worked
// out once per font, so that laying out and painting a slice of text costs
// table look-ups and never shapes text.
//
// Control bytes show as their control pictures (CR as U+240D, LF as U+240A,
// DEL as U+2421), the one byte the code page leaves undefined (0x98) as
// U+FFFD, and the soft hyphen as a hyphen, so that every byte is visible and
// takes room. Few fonts have the control pictures, and a missing glyph would
// show every such byte as the same empty box; so a byte whose character no
// font has is drawn as its short name in a small frame instead, with an
// advance of its own.
class ByteGlyphs {
 public:
  explicit ByteGlyphs(const QFont &font);

  // The character a byte shows as.
  //   Shown('\r') == u'\u240D'
  //   Shown('\xC0') == u'\u0410'
  static char16_t Shown(unsigned char byte);

  // The short name a byte's frame shows when no font has Shown(byte): the
  // control code's name for 0x00-0x1F and DEL, else 'x' and the byte in hex.
  // Every byte has one, and no two bytes share one.
  //   BoxLabel('\r') == "CR"
  //   BoxLabel(0x7F) == "DEL"
  //   BoxLabel(0x98) == "x98"
  static std::string BoxLabel(unsigned char byte);

  // Whether this font draws `byte` as its label in a frame, because no font
  // has the character it shows as.
  //   ByteGlyphs(QFont("DejaVu Sans")).Boxed('\n') == true
  //   ByteGlyphs(QFont("DejaVu Sans")).Boxed('A') == false
  bool Boxed(unsigned char byte) const { return glyphs_[byte].boxed; }

  const text::AdvanceTable &Advances() const { return advances_; }
  std::int32_t Advance(unsigned char byte) const { return advances_[byte]; }

  // Distances from the baseline, and the distance between baselines, in
  // whole pixels as the font's metrics give them.
  int Ascent() const { return ascent_; }
  int Descent() const { return descent_; }
  int LineHeight() const { return line_height_; }

  // Draws `bytes` in a row in the painter's pen colour, the first one's left
  // edge at `x` and all on the baseline `y` (pixels). A framed byte's frame
  // and label sit on whole pixels, so that they stay sharp. The frames are
  // drawn once for each colour and kept, so one object paints on one
  // thread at a time.
  void Draw(QPainter &painter, qreal x, qreal y, std::string_view bytes) const;

 private:
  struct Glyph {
    quint32 index = 0;      // into the font's glyphs, or into boxes_ when boxed
    std::uint8_t font = 0;  // into fonts_
    bool drawn = false;     // false where nothing is drawn (a space, say)
    bool boxed = false;
  };
  // A framed byte, placed from the pen's position on the baseline.
  struct Box {
    QRect bounds;
    std::array<QRect, 4> edges;  // the frame's four sides, one pixel thick
    std::array<quint32, 3> label{};
    std::array<QPointF, 3> label_at{};
    int label_size = 0;
  };
  void MakeBox(unsigned char byte, const QFont &font);
  // Draws `box` with its pen position on the baseline at `origin`.
  void DrawBox(QPainter &painter, const Box &box, QPoint origin, const QColor &colour) const;
  // Every frame drawn in `colour` for a device of pixel ratio `ratio`, in
  // the order of boxes_, drawn on first use; nullptr when memory runs out.
  const std::vector<QImage> *BoxImages(const QColor &colour, qreal ratio) const;

  std::vector<QRawFont> fonts_;
  std::array<Glyph, 256> glyphs_{};
  std::vector<Box> boxes_;
  QRawFont label_font_;
  struct DrawnBoxes {
    QRgb colour = 0;
    qreal ratio = 1;
    std::vector<QImage> images;
  };
  mutable std::vector<DrawnBoxes> drawn_boxes_;
  text::AdvanceTable advances_{};
  int ascent_ = 0, descent_ = 0, line_height_ = 0;
};

}  // namespace lettermill
