#pragma once

#include <QFont>
#include <QRawFont>
#include <QtGlobal>
#include <array>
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
// takes room.
class ByteGlyphs {
 public:
  explicit ByteGlyphs(const QFont &font);

  // The character a byte shows as.
  static char16_t Shown(unsigned char byte);

  const text::AdvanceTable &Advances() const { return advances_; }
  std::int32_t Advance(unsigned char byte) const { return advances_[byte]; }

  // Distances from the baseline, and the distance between baselines, in
  // whole pixels as the font's metrics give them.
  int Ascent() const { return ascent_; }
  int Descent() const { return descent_; }
  int LineHeight() const { return line_height_; }

  // Draws `bytes` in a row in the painter's pen colour, the first one's left
  // edge at `x` and all on the baseline `y` (pixels).
  void Draw(QPainter &painter, qreal x, qreal y, std::string_view bytes) const;

 private:
  struct Glyph {
    quint32 index = 0;
    std::uint8_t font = 0;  // into fonts_
    bool drawn = false;     // false where no font has one
  };
  std::vector<QRawFont> fonts_;
  std::array<Glyph, 256> glyphs_{};
  text::AdvanceTable advances_{};
  int ascent_ = 0, descent_ = 0, line_height_ = 0;
};

}  // namespace lettermill
