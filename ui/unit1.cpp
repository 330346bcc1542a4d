#include "unit1.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPushButton>
#include <QWindow>
#include <string_view>

#include "ansiedit.h"
#include "ansimemo.h"
#include "conversion.h"
#include "failure.h"
#include "memooutput.h"
#include "ui_unit1.h"

TForm1 *Form1 = nullptr;

namespace {

// The publisher's web address, which ends the window's caption.
constexpr char kPublisherAddress[] = LETTERMILL_HOMEPAGE_URL;

// The stored form's outer size and place, frame included, and the screen
// and font it was laid out for.
constexpr QPoint kStoredFramePosition(192, 114);
constexpr QSize kStoredOuterSize(543, 262);
constexpr int kStoredPixelsPerInch = 96;
constexpr int kStoredTextHeight = 13;
// The stored form format holds point sizes only, so the 11-pixel font lives
// here. MS Sans Serif does not exist on Linux; these are its nearest kin.
constexpr int kStoredFontPixels = 11;
const QStringList kFontFamilies = {"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans",
                                   "Arimo", "DejaVu Sans"};
// A single-line field is as tall as its text plus its sunken border.
constexpr int kEditBorderHeight = 8;

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c) {
  const long long product = static_cast<long long>(a) * b;
  const long long half = c / 2;
  return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

// Gives the window its stored outer size once the window manager's frame is
// known: until then the toolkit can only size the client area.
class FrameFitter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    auto *window = static_cast<QWidget *>(watched);
    if (done_ || !window->windowHandle()) return false;
    switch (event->type()) {
      case QEvent::Show:
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::WindowActivate:
      case QEvent::Expose:
        break;
      default:
        return false;
    }
    const QMargins frame = window->windowHandle()->frameMargins();
    if (frame.isNull()) return false;
    done_ = true;
    // Only a window still at its stored size is fitted; the user's own
    // resizing is theirs.
    if (window->size() == kStoredOuterSize) {
      window->resize(kStoredOuterSize.shrunkBy(frame));
      window->move(kStoredFramePosition);
    }
    return false;
  }

 private:
  bool done_ = false;
};

}  // namespace

TForm1::TForm1(QWidget *parent) : QScrollArea(parent), ui_(std::make_unique<Ui::TForm1>()) {
  ui_->setupUi(this);
  Edit1 = ui_->Edit1;
  Memo1 = ui_->Memo1;
  Button1 = ui_->Button1;
  Button2 = ui_->Button2;

  setWindowTitle(QStringLiteral("Lettermill - ") + QLatin1String(kPublisherAddress));
  ui_->Client->setBackgroundRole(QPalette::Window);

  FitToScreenResolution();
  // The stored form sets the client area's place; the stored place is the
  // frame's, which is what move() sets for a window.
  move(kStoredFramePosition);
  installEventFilter(new FrameFitter(this));
  Edit1->setFocus(Qt::ActiveWindowFocusReason);
}

TForm1::~TForm1() = default;

QRect TForm1::ScaledRect(const QRect &stored, int textHeight) {
  const int left = MulDiv(stored.left(), textHeight, kStoredTextHeight);
  const int top = MulDiv(stored.top(), textHeight, kStoredTextHeight);
  const int right = MulDiv(stored.left() + stored.width(), textHeight, kStoredTextHeight);
  const int bottom = MulDiv(stored.top() + stored.height(), textHeight, kStoredTextHeight);
  return QRect(left, top, right - left, bottom - top);
}

void TForm1::FitToScreenResolution() {
  QFont font;
  font.setFamilies(kFontFamilies);
  font.setStyleHint(QFont::SansSerif);
  const int dpi = logicalDpiY();
  font.setPixelSize(dpi == kStoredPixelsPerInch
                        ? kStoredFontPixels
                        : MulDiv(kStoredFontPixels, dpi, kStoredPixelsPerInch));
  setFont(font);

  // The height of the text "0": one line of the font, whatever the glyph.
  const int textHeight = QFontMetrics(font).size(Qt::TextSingleLine, QStringLiteral("0")).height();
  QRect extent;
  for (QWidget *control : {static_cast<QWidget *>(Edit1), static_cast<QWidget *>(Memo1),
                           static_cast<QWidget *>(Button1), static_cast<QWidget *>(Button2)}) {
    if (textHeight != kStoredTextHeight) {
      control->setGeometry(ScaledRect(control->geometry(), textHeight));
    }
    if (control == Edit1) control->resize(control->width(), textHeight + kEditBorderHeight);
    extent = extent.united(QRect(QPoint(0, 0), control->geometry().bottomRight()));
  }
  // The window scrolls once its client area is smaller than the controls.
  ui_->Client->setMinimumSize(extent.width(), extent.height());
}

// The runs read the input field's bytes where the field holds them, in the
// two parts of its buffer, instead of a copy: a run is synchronous, nothing
// else can change the field meanwhile, and the run writes only the output.
// The buttons call these through their clicked signal: a run that fails
// shows the box here, with what it had written kept.
void TForm1::Button1Click() {
  lettermill::AtEdge([this] {
    const auto [front, back] = Edit1->Model().bytes().Spans();
    lettermill::MemoOutput output(*Memo1);
    lettermill::HexToText(front, back, output);
  });
}

void TForm1::Button2Click() {
  lettermill::AtEdge([this] {
    const auto [front, back] = Edit1->Model().bytes().Spans();
    lettermill::MemoOutput output(*Memo1);
    lettermill::TextToHex(front, back, output);
  });
}
