// How bytes look in a font without control pictures (DejaVu, the fonts a
// Debian desktop comes with): each byte no font has a glyph for is a framed
// name of its own, drawn inside its own advance, and the fields lay out,
// hit-test and select by that advance.

#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QRawFont>
#include <QtTest>
#include <cmath>
#include <string>

#include "application.h"
#include "byteglyphs.h"
#include "form_fixture.h"

using lettermill::ByteGlyphs;
using lettermill::text::kAdvanceUnit;

namespace {

constexpr int kMemoMargin = 4;  // the output field's own, around the text
// Where the byte is drawn on its canvas: room to see ink that leaks left.
constexpr int kCanvasLeft = 4;

QFont DejaVu() {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(11);
  return font;
}

// Whether any installed font has a glyph for `c`.
bool AnyFontHas(char16_t c) {
  for (const QString &family : QFontDatabase::families()) {
    if (QRawFont::fromFont(QFont(family)).supportsCharacter(QChar(c))) return true;
  }
  return false;
}

// One byte drawn alone on a white canvas wide enough for any byte.
QImage Drawn(const ByteGlyphs &glyphs, unsigned char byte, const QColor &pen = Qt::black) {
  QImage image(kCanvasLeft * 2 + 64, glyphs.LineHeight(), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setPen(pen);
  glyphs.Draw(painter, kCanvasLeft, glyphs.Ascent(), std::string(1, static_cast<char>(byte)));
  return image;
}

// The columns that hold anything but white, as [first, last]; {-1, -1} if none.
std::pair<int, int> InkedColumns(const QImage &image, const QRect &area) {
  int first = -1, last = -1;
  for (int x = area.left(); x <= area.right(); ++x) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
      if (image.pixel(x, y) != qRgb(255, 255, 255)) {
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
  }
  return {first, last};
}

std::vector<unsigned char> BoxedBytes(const ByteGlyphs &glyphs) {
  std::vector<unsigned char> boxed;
  for (int b = 0; b < 256; ++b) {
    if (glyphs.Boxed(static_cast<unsigned char>(b))) boxed.push_back(static_cast<unsigned char>(b));
  }
  return boxed;
}

}  // namespace

class ByteGlyphsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QCOMPARE(QFontInfo(DejaVu()).family(), QStringLiteral("DejaVu Sans")); }

  // A byte is framed exactly when no installed font has what it shows as:
  // a glyph some font has, such as U+FFFD for 0x98 or any letter, is kept.
  void FramesOnlyWhatNoFontHas() {
    const ByteGlyphs glyphs(DejaVu());
    for (int b = 0; b < 256; ++b) {
      const auto byte = static_cast<unsigned char>(b);
      const char16_t shown = ByteGlyphs::Shown(byte);
      if (QChar(shown).isSpace()) continue;
      QVERIFY2(glyphs.Boxed(byte) == !AnyFontHas(shown), qPrintable(QString::number(b, 16)));
    }
    QVERIFY(!glyphs.Boxed('A'));
    QVERIFY(!glyphs.Boxed(0xC0));
  }

  // Each framed byte looks unlike every other byte, framed or not, stays
  // inside its advance and the line, and is drawn in the pen's colour.
  void FramesDifferAndFitTheirAdvance() {
    const ByteGlyphs glyphs(DejaVu());
    const std::vector<unsigned char> boxed = BoxedBytes(glyphs);
    if (boxed.empty()) QSKIP("an installed font has every control picture");
    std::vector<QImage> images(256);
    for (int b = 0; b < 256; ++b) images[b] = Drawn(glyphs, static_cast<unsigned char>(b));
    const QColor pen(200, 30, 10);
    for (const unsigned char byte : boxed) {
      const QString name = QString::fromStdString(ByteGlyphs::BoxLabel(byte));
      const QImage &image = images[byte];
      const int advance = glyphs.Advance(byte) / kAdvanceUnit;
      QCOMPARE(glyphs.Advance(byte) % kAdvanceUnit, 0);
      const auto [first, last] = InkedColumns(image, image.rect());
      QVERIFY2(first >= kCanvasLeft && last < kCanvasLeft + advance, qPrintable(name));
      for (int b = 0; b < 256; ++b) {
        if (b != byte) QVERIFY2(image != images[b], qPrintable(name + " " + QString::number(b)));
      }
      const QImage coloured = Drawn(glyphs, byte, pen);
      bool frame_in_pen = false;
      for (int y = 0; y < coloured.height(); ++y) {
        frame_in_pen = frame_in_pen || coloured.pixelColor(first, y) == pen;
      }
      QVERIFY2(frame_in_pen, qPrintable(name));
    }
  }

  // In both fields: a click on the left half of a byte puts the caret
  // before it, on the right half after it; a selected byte's highlight
  // covers exactly its advance, and what is drawn for it stays inside.
  void FieldsHitAndSelectByTheAdvance_data() {
    QTest::addColumn<bool>("memo");
    QTest::addColumn<QByteArray>("text");
    for (const bool memo : {false, true}) {
      const char *field = memo ? "Memo1" : "Edit1";
      QTest::addRow("%s SOH", field) << memo << QByteArray(" \x01 ");
      QTest::addRow("%s DEL", field) << memo << QByteArray(" \x7F ");
      QTest::addRow("%s ESC", field) << memo << QByteArray(" \x1B ");
      QTest::addRow("%s letter", field) << memo << QByteArray(" \xC6 ");
    }
    QTest::addRow("Memo1 lone CR") << true << QByteArray(" \r ");
    QTest::addRow("Memo1 lone LF") << true << QByteArray(" \n ");
  }
  void FieldsHitAndSelectByTheAdvance() {
    QFETCH(bool, memo);
    QFETCH(QByteArray, text);
    auto form = lettermill::testing::ShownForm();
    const ByteGlyphs glyphs(DejaVu());
    const auto byte = static_cast<unsigned char>(text[1]);
    const std::string_view bytes(text.constData(), static_cast<std::size_t>(text.size()));
    QWidget *surface = nullptr;
    int left = 0, right = 0, top = 0, bottom = 0;
    if (memo) {
      lettermill::AnsiMemo *field = form->Memo1;
      field->setFont(DejaVu());
      field->SetBytes(bytes);
      surface = field->viewport();
      const auto &layout = field->Layout();
      const auto x_of = [&](std::size_t pos) {
        return kMemoMargin +
               qRound(static_cast<double>(layout.XOf(field->Model().bytes(), pos)) / kAdvanceUnit);
      };
      left = x_of(1);
      right = x_of(2);
      top = kMemoMargin;
      bottom = top + glyphs.LineHeight() - 1;
    } else {
      lettermill::AnsiEdit *field = form->Edit1;
      field->setFont(DejaVu());
      field->SetBytes(bytes);
      surface = field;
      left = *field->XOf(1);
      right = *field->XOf(2);
      top = field->CursorRect().top();
      bottom = field->CursorRect().bottom();
    }
    // Whole pixels apart, as the field rounds each edge.
    const double advance = glyphs.Advance(byte) / double(kAdvanceUnit);
    QVERIFY(std::abs(right - left - advance) < 1);
    const auto caret = [&] {
      return memo ? form->Memo1->cursorPosition() : form->Edit1->cursorPosition();
    };
    const int middle = (top + bottom) / 2;
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(left + (right - left) / 4, middle));
    QCOMPARE(caret(), 1);
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(right - 1 - (right - left) / 4, middle));
    QCOMPARE(caret(), 2);

    // Selected: the highlight spans the advance's columns, no more.
    if (memo) {
      form->Memo1->Select(1, 2);
    } else {
      form->Edit1->setSelection(1, 1);
    }
    QApplication::processEvents();
    const QImage selected = surface->grab().toImage();
    const QRgb highlight = surface->palette().color(QPalette::Highlight).rgb();
    for (int x = left - 2; x <= right + 1; ++x) {
      const bool inside = x >= left && x < right;
      QVERIFY2((selected.pixel(x, top) == highlight) == inside, qPrintable(QString::number(x)));
    }
    // Unselected and without the caret, a frame's ink is inside its
    // columns (a letter's may reach past its advance).
    if (!glyphs.Boxed(byte)) return;
    form->Button1->setFocus();
    QApplication::processEvents();
    const QImage plain = surface->grab().toImage();
    const QRgb base = surface->palette().color(QPalette::Base).rgb();
    for (int x = left - 1; x <= right; ++x) {
      bool inked = false;
      for (int y = top; y <= bottom; ++y) inked = inked || plain.pixel(x, y) != base;
      if (inked) QVERIFY2(x >= left && x < right, qPrintable(QString::number(x)));
    }
  }
};

LETTERMILL_TEST_MAIN(ByteGlyphsTest)
#include "byte_glyphs_test.moc"
