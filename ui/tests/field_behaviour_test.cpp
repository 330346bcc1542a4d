// What users and screen readers meet in both fields, where a stock line
// edit and a stock word-wrapping text field behave otherwise than the
// fields once did: word moves and deletes at line ends, undo steps, mouse
// selection by words and paragraphs, what assistive tools are told, and
// text queries at every offset and boundary.

#include <QAccessible>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QStyleHints>
#include <QtTest>
#include <cmath>
#include <functional>
#include <vector>

#include "application.h"
#include "byteglyphs.h"
#include "fieldcontroller.h"
#include "fieldview.h"
#include "form_fixture.h"
#include "memo_fixture.h"
#include "mouseselector.h"
#include "words.h"
#include "wrap_index.h"

using lettermill::AnsiEdit;
using lettermill::AnsiMemo;
using lettermill::FieldNotices;
using lettermill::testing::FitDigits;

namespace {

constexpr int kMargin = 4;  // the output field's own, around the text

// Records what a field tells assistive tools.
class Recorder : public FieldNotices {
 public:
  QStringList heard;
  bool Listening() const override { return true; }
  void Tell(QAccessibleEvent *event) override {
    switch (event->type()) {
      case QAccessible::TextInserted: {
        auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
        heard << QStringLiteral("insert %1 %2").arg(e->changePosition()).arg(e->textInserted());
        break;
      }
      case QAccessible::TextRemoved: {
        auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
        heard << QStringLiteral("remove %1 %2").arg(e->changePosition()).arg(e->textRemoved());
        break;
      }
      case QAccessible::TextCaretMoved:
        heard << QStringLiteral("caret %1")
                     .arg(static_cast<QAccessibleTextCursorEvent *>(event)->cursorPosition());
        break;
      case QAccessible::TextSelectionChanged:
        heard << QStringLiteral("selection");
        break;
      default:
        heard << QStringLiteral("other");
        break;
    }
  }
};

// The viewport point in the middle of the byte at `pos`.
QPoint MemoPoint(AnsiMemo *memo, std::size_t pos) {
  const lettermill::ByteGlyphs glyphs(memo->font());
  const std::size_t line = memo->Layout().LineOf(pos);
  const auto x = memo->Layout().XOf(memo->Model().bytes(), pos);
  const auto next = pos < memo->Model().size() ? glyphs.Advance(memo->Model().bytes().At(pos)) : 0;
  const int lh = glyphs.LineHeight();
  return QPoint(kMargin + static_cast<int>((x + next / 2) / lettermill::text::kAdvanceUnit),
                kMargin + static_cast<int>(line - memo->FirstVisibleLine()) * lh + lh / 2);
}

QPoint EditPoint(AnsiEdit *edit, std::size_t pos) {
  const int left = *edit->XOf(pos), right = *edit->XOf(pos + 1);
  return QPoint((left + right) / 2, edit->height() / 2);
}

void Drag(QWidget *w, QPoint to) {
  QMouseEvent move(QEvent::MouseMove, to, w->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(w, &move);
}

// Where a widget is painted.
class PaintRecorder : public QObject {
 public:
  QList<QRect> rects;

 protected:
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::Paint) rects.append(static_cast<QPaintEvent *>(event)->rect());
    return false;
  }
};

// The caret's flash time for one test, the platform's again after it.
class FlashTime {
 public:
  explicit FlashTime(int ms) : saved_(QGuiApplication::styleHints()->cursorFlashTime()) {
    QGuiApplication::styleHints()->setCursorFlashTime(ms);
  }
  ~FlashTime() { QGuiApplication::styleHints()->setCursorFlashTime(saved_); }

 private:
  int saved_;
};

}  // namespace

class FieldBehaviourTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    form_ = lettermill::testing::ShownForm();
    edit_ = form_->Edit1;
    memo_ = form_->Memo1;
  }
  void cleanup() { form_.reset(); }

  // Ctrl+Right, Ctrl+Left and Shift+Ctrl+Right stop at every line's end
  // and start, and at empty lines.
  void WordMovesStopAtLineEnds() {
    memo_->setFocus(Qt::OtherFocusReason);
    memo_->SetBytes("one two\r\nthree\r\n\r\nfour");
    const struct {
      const char *what;
      int from;
      Qt::Key key;
      Qt::KeyboardModifiers mods;
      QList<int> stops;
    } rows[] = {
        {"Ctrl+Right", 0, Qt::Key_Right, Qt::ControlModifier, {4, 7, 9, 14, 16, 18, 22}},
        {"Ctrl+Left", 22, Qt::Key_Left, Qt::ControlModifier, {18, 16, 14, 9, 7, 4, 0}},
        {"Shift+Ctrl+Right",
         0,
         Qt::Key_Right,
         Qt::ControlModifier | Qt::ShiftModifier,
         {4, 7, 9, 14, 16, 18, 22}},
    };
    for (const auto &row : rows) {
      memo_->setCursorPosition(row.from);
      QList<int> stops;
      for (qsizetype i = 0; i < row.stops.size(); ++i) {
        QTest::keyClick(memo_, row.key, row.mods);
        stops << memo_->cursorPosition();
      }
      QVERIFY2(stops == row.stops, row.what);
      if (row.mods & Qt::ShiftModifier) QCOMPARE(memo_->anchorPosition(), row.from);
    }
  }

  // Ctrl+Backspace at a line's start takes the line break, not the word
  // before it; Ctrl+Delete at a line's end the same.
  void WordDeletesStopAtLineEnds() {
    memo_->setFocus(Qt::OtherFocusReason);
    memo_->SetBytes("one two\r\nthree");
    memo_->setCursorPosition(9);
    QTest::keyClick(memo_, Qt::Key_Backspace, Qt::ControlModifier);
    QCOMPARE(memo_->Text(), QByteArray("one twothree"));
    QCOMPARE(memo_->cursorPosition(), 7);
    memo_->SetBytes("one two\r\nthree");
    memo_->setCursorPosition(7);
    QTest::keyClick(memo_, Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(memo_->Text(), QByteArray("one twothree"));
  }

  // Typing, Enter and typing again are three undo steps.
  void EnterIsAnUndoStepOfItsOwn() {
    memo_->setFocus(Qt::OtherFocusReason);
    lettermill::testing::Type(memo_, QStringLiteral("abc def"));
    QTest::keyClick(memo_, Qt::Key_Return);
    lettermill::testing::Type(memo_, QStringLiteral("ghi"));
    const QList<QByteArray> after = {"abc def\r\n", "abc def", ""};
    for (const QByteArray &text : after) {
      QTest::keyClick(memo_, Qt::Key_Z, Qt::ControlModifier);
      QCOMPARE(memo_->Text(), text);
    }
    QVERIFY(!memo_->isUndoAvailable());
  }

  // A double click then a drag grows the selection by whole words, both
  // ways, in both fields: the end goes to the nearer edge of the word under
  // the mouse, so a word it is only partly over is not taken yet.
  void DoubleClickDragGrowsByWords_data() { Shared_data(); }
  void DoubleClickDragGrowsByWords() {
    QFETCH(bool, memo);
    const QByteArray text("alpha beta gamma");
    QWidget *target = memo ? memo_->viewport() : static_cast<QWidget *>(edit_);
    auto point = [&](std::size_t pos) {
      return memo ? MemoPoint(memo_, pos) : EditPoint(edit_, pos);
    };
    auto selected = [&] {
      return memo ? memo_->SelectedBytes() : edit_->selectedText().toLatin1();
    };
    if (memo) {
      memo_->resize(400, memo_->height());
      memo_->SetBytes(std::string_view(text.constData(), text.size()));
      memo_->setFocus(Qt::OtherFocusReason);
    } else {
      edit_->SetBytes(std::string_view(text.constData(), text.size()));
    }
    QTest::mouseDClick(target, Qt::LeftButton, {}, point(7));
    QCOMPARE(selected(), QByteArray("beta"));
    // Each row: the byte the mouse is dragged over, and the selection then.
    const struct {
      std::size_t over;
      const char *selected;
    } rows[] = {
        {12, "beta "},       // the start of "gamma": not taken
        {15, "beta gamma"},  // its end
        {8, "beta"},         // back in the first word
        {4, " beta"},        // the end of "alpha": the first word kept
        {0, "alpha beta"},
    };
    for (const auto &row : rows) {
      Drag(target, point(row.over));
      QCOMPARE(selected(), QByteArray(row.selected));
    }
    QTest::mouseRelease(target, Qt::LeftButton, {}, point(0));
  }

  // A triple click selects the paragraph with its line break (the whole
  // text of the input field), wherever in a wrapped paragraph it falls;
  // a drag then grows by paragraphs.
  void TripleClickSelectsParagraphs() {
    FitDigits(memo_, 6);
    memo_->setFocus(Qt::OtherFocusReason);
    const QByteArray first = QByteArray("0123456789").repeated(3);  // three visual lines
    const QByteArray text = "ab\r\n" + first + "\r\ncd\r\nef";
    memo_->SetBytes(std::string_view(text.constData(), text.size()));
    const QPoint second_line = MemoPoint(memo_, 4 + 12);
    QTest::mouseDClick(memo_->viewport(), Qt::LeftButton, {}, second_line);
    QTest::mousePress(memo_->viewport(), Qt::LeftButton, {}, second_line);
    QCOMPARE(memo_->SelectedBytes(), first + "\r\n");
    Drag(memo_->viewport(), MemoPoint(memo_, text.indexOf("cd") + 1));
    QCOMPARE(memo_->SelectedBytes(), first + "\r\ncd\r\n");
    Drag(memo_->viewport(), MemoPoint(memo_, 1));
    QCOMPARE(memo_->SelectedBytes(), "ab\r\n" + first + "\r\n");
    QTest::mouseRelease(memo_->viewport(), Qt::LeftButton, {}, MemoPoint(memo_, 1));

    edit_->SetBytes("ab cd");
    const QPoint p = EditPoint(edit_, 0);
    QTest::mouseDClick(edit_, Qt::LeftButton, {}, p);
    QTest::mousePress(edit_, Qt::LeftButton, {}, p);
    QCOMPARE(edit_->selectedText(), QStringLiteral("ab cd"));
    QTest::mouseRelease(edit_, Qt::LeftButton, {}, p);
  }

  // A double click inside a run of hundreds of kilobytes takes it from
  // what the field keeps of its long runs, and word moves step over it:
  // after every kind of edit, where they go is where a scan of the bytes
  // says.
  void DoubleClickInALongRunAfterEachEdit() {
    memo_->resize(400, memo_->height());
    memo_->setFocus(Qt::OtherFocusReason);
    const std::string digits(300 << 10, '7');
    using Edit = std::function<void(AnsiMemo *)>;
    const auto keys = [](QList<QKeySequence> sequence) {
      return [sequence](AnsiMemo *m) {
        for (const QKeySequence &k : sequence) {
          QTest::keyClick(m, static_cast<Qt::Key>(k[0].key()), k[0].keyboardModifiers());
        }
      };
    };
    const auto at = [](int pos, Edit then) {
      return [pos, then](AnsiMemo *m) {
        m->setCursorPosition(pos);
        then(m);
      };
    };
    const struct {
      const char *what;
      Edit edit;
      std::size_t click;
    } rows[] = {
        {"as set", [](AnsiMemo *) {}, 10},
        {"a digit typed inside", at(100, keys({Qt::Key_7})), 10},
        {"a space typed inside", at(100, keys({Qt::Key_Space})), 10},
        {"a space typed inside, then undone",
         at(100, keys({Qt::Key_Space, QKeySequence(Qt::ControlModifier | Qt::Key_Z)})), 10},
        {"the space before it deleted", at(3, keys({Qt::Key_Backspace})), 10},
        {"bytes deleted inside",
         [](AnsiMemo *m) {
           m->Select(50, 150);
           QTest::keyClick(m, Qt::Key_Delete);
         },
         10},
        {"all deleted, then undone",
         [&](AnsiMemo *m) {
           m->selectAll();
           keys({Qt::Key_Delete, QKeySequence(Qt::ControlModifier | Qt::Key_Z)})(m);
         },
         10},
        {"all deleted, then undone at another width",
         [&](AnsiMemo *m) {
           m->selectAll();
           QTest::keyClick(m, Qt::Key_Delete);
           m->resize(300, m->height());
           QTest::keyClick(m, Qt::Key_Z, Qt::ControlModifier);
         },
         10},
        {"all typed over, undone, redone, undone",
         [&](AnsiMemo *m) {
           m->selectAll();
           keys({Qt::Key_K, QKeySequence(Qt::ControlModifier | Qt::Key_Z),
                 QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Z),
                 QKeySequence(Qt::ControlModifier | Qt::Key_Z)})(m);
         },
         10},
        // The same size, its run elsewhere: what is kept for one text never
        // serves the other.
        {"all pasted over with as many bytes",
         [&](AnsiMemo *m) {
           QGuiApplication::clipboard()->setText(QString::fromStdString(digits + "ab "));
           m->selectAll();
           keys({QKeySequence(Qt::ControlModifier | Qt::Key_V)})(m);
         },
         10},
        {"all pasted over with as many bytes, undone, redone",
         [&](AnsiMemo *m) {
           QGuiApplication::clipboard()->setText(QString::fromStdString(digits + "ab "));
           m->selectAll();
           keys({QKeySequence(Qt::ControlModifier | Qt::Key_V),
                 QKeySequence(Qt::ControlModifier | Qt::Key_Z),
                 QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Z)})(m);
         },
         10},
        {"digits appended at its end", [](AnsiMemo *m) { m->AppendAtEnd("1234"); }, 10},
        {"a space and digits appended at its end by a run",
         [](AnsiMemo *m) {
           lettermill::text::RunAppender run = m->StartRun();
           run.Write(" 0041");
           run.Flush();
           m->FinishRun();
         },
         10},
        {"a new text set", [](AnsiMemo *m) { m->SetBytes("abc " + std::string(270 << 10, 'x')); },
         10},
        {"pasted inside",
         [&](AnsiMemo *m) {
           QGuiApplication::clipboard()->setText(QStringLiteral("x y"));
           at(100, keys({QKeySequence(Qt::ControlModifier | Qt::Key_V)}))(m);
         },
         10},
    };
    for (const auto &row : rows) {
      memo_->resize(400, memo_->height());
      memo_->SetBytes("ab " + digits);
      QTest::qWait(1);
      row.edit(memo_);
      // The search for long runs an edit leaves runs when idle.
      QTest::qWait(1);
      const auto expected = lettermill::text::WordAt(memo_->Model().bytes(), row.click);
      QTest::mouseDClick(memo_->viewport(), Qt::LeftButton, {}, MemoPoint(memo_, row.click));
      QVERIFY2(memo_->anchorPosition() == static_cast<int>(expected.first) &&
                   memo_->cursorPosition() == static_cast<int>(expected.second),
               qPrintable(QStringLiteral("%1: [%2, %3), not [%4, %5)")
                              .arg(row.what)
                              .arg(memo_->anchorPosition())
                              .arg(memo_->cursorPosition())
                              .arg(expected.first)
                              .arg(expected.second)));
      // Each click is inside a run far longer than the scan crosses alone.
      QVERIFY2(expected.second - expected.first > 90, row.what);
      // Word moves step over the same runs; the texts hold no line break.
      const auto &bytes = memo_->Model().bytes();
      memo_->setCursorPosition(static_cast<int>(row.click));
      QTest::keyClick(memo_, Qt::Key_Right, Qt::ControlModifier);
      const std::size_t right = lettermill::text::NextWordStart(bytes, row.click);
      QVERIFY2(memo_->cursorPosition() == static_cast<int>(right), row.what);
      QTest::keyClick(memo_, Qt::Key_Left, Qt::ControlModifier);
      QVERIFY2(memo_->cursorPosition() ==
                   static_cast<int>(lettermill::text::PreviousWordStart(bytes, right)),
               row.what);
    }
  }

  // A triple click looks for the paragraph's ends from the ends of the word
  // the double click took, which holds no line break; once the text has
  // changed in between, from where it falls, even with the same size and
  // the same selection back.
  void TripleClickAfterTheTextChangedFindsTheNewParagraph() {
    memo_->resize(400, memo_->height());
    memo_->setFocus(Qt::OtherFocusReason);
    memo_->SetBytes("abcd ef\r\ngh");
    const QPoint at = MemoPoint(memo_, 1);
    QTest::mouseDClick(memo_->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(memo_->SelectedBytes(), QByteArray("abcd"));
    memo_->SetBytes("a\r\nd ef\r\ngh");
    memo_->Select(0, 4);
    QTest::mousePress(memo_->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(memo_->SelectedBytes(), QByteArray("a\r\n"));
    QTest::mouseRelease(memo_->viewport(), Qt::LeftButton, {}, at);
  }

  // Where the storage's gap stands never changes where a word move or a
  // triple click stops, also with the gap inside a line break, between its
  // CR and its LF: the same stops as in the text stored whole.
  void LineBreakStopsWhereverTheGapStands() {
    memo_->resize(400, memo_->height());
    memo_->setFocus(Qt::OtherFocusReason);
    const QByteArray text("ab\r\ncd ef\r\n\r\ngh\r\n");
    struct Stops {
      QList<int> right, left;
      QList<QByteArray> paragraph;
      bool operator==(const Stops &) const = default;
    };
    const auto stops = [&] {
      Stops s;
      for (int c = 0; c <= text.size(); ++c) {
        if (c > 0 && text[c - 1] == '\r') continue;  // no caret place
        memo_->setCursorPosition(c);
        QTest::keyClick(memo_, Qt::Key_Right, Qt::ControlModifier);
        s.right << memo_->cursorPosition();
        memo_->setCursorPosition(c);
        QTest::keyClick(memo_, Qt::Key_Left, Qt::ControlModifier);
        s.left << memo_->cursorPosition();
        const QPoint at = MemoPoint(memo_, static_cast<std::size_t>(c));
        QTest::mouseDClick(memo_->viewport(), Qt::LeftButton, {}, at);
        QTest::mousePress(memo_->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(memo_->viewport(), Qt::LeftButton, {}, at);
        s.paragraph << memo_->SelectedBytes();
      }
      return s;
    };
    memo_->SetBytes(std::string_view(text.constData(), text.size()));
    const Stops whole = stops();
    QCOMPARE(whole.paragraph.first(), QByteArray("ab\r\n"));
    for (int gap = 0; gap <= text.size(); ++gap) {
      // An X typed in front of `gap`, taken out again: the gap stays there.
      const QByteArray with_x = text.left(gap) + "X" + text.mid(gap);
      memo_->SetBytes(std::string_view(with_x.constData(), with_x.size()));
      memo_->setCursorPosition(gap + 1);
      QTest::keyClick(memo_, Qt::Key_Backspace);
      QCOMPARE(memo_->Text(), text);
      QVERIFY2(stops() == whole, qPrintable(QStringLiteral("gap at %1").arg(gap)));
    }
  }

  // A double click on white space in the output field takes the word or
  // punctuation before it on the same line; with none there, the white
  // space itself.
  void DoubleClickOnWhiteSpaceTakesTheWordBefore() {
    memo_->resize(400, memo_->height());
    memo_->setFocus(Qt::OtherFocusReason);
    const struct {
      const char *text;
      std::size_t over;
      const char *selected;
    } rows[] = {
        {"x,   y", 2, ","}, {"x,   y", 3, ","},      {"ab   cd", 3, "ab"},
        {"   y", 1, "   "}, {"a\r\n   b", 4, "   "},
    };
    for (const auto &row : rows) {
      memo_->SetBytes(row.text);
      QTest::mouseDClick(memo_->viewport(), Qt::LeftButton, {}, MemoPoint(memo_, row.over));
      QTest::mouseRelease(memo_->viewport(), Qt::LeftButton, {}, MemoPoint(memo_, row.over));
      QVERIFY2(memo_->SelectedBytes() == QByteArray(row.selected),
               qPrintable(QStringLiteral("%1 at %2: %3")
                              .arg(row.text)
                              .arg(row.over)
                              .arg(QString::fromLatin1(memo_->SelectedBytes()))));
    }
  }

  // Autoscroll is paced by how far out the mouse is, as the toolkit's
  // scroll areas pace it.
  void AutoscrollIntervalFollowsTheDistance() {
    const struct {
      int beyond, interval;
    } rows[] = {{-5, 100}, {0, 100}, {7, 100},  {10, 49},
                {14, 25},  {70, 1},  {1000, 1}, {1 << 20, 1}};
    for (const auto &row : rows) {
      QCOMPARE(lettermill::MouseSelector::AutoscrollInterval(row.beyond), row.interval);
    }
  }

  // Each autoscroll tick takes the selection one character (input field)
  // or one line (output field) on, however long the ticks take to come.
  void AutoscrollStepsOneUnitATick_data() { Shared_data(); }
  void AutoscrollStepsOneUnitATick() {
    QFETCH(bool, memo);
    QWidget *target = memo ? memo_->viewport() : static_cast<QWidget *>(edit_);
    QWidget *field = memo ? static_cast<QWidget *>(memo_) : edit_;
    const QByteArray text = memo ? QByteArray("0123456789").repeated(40) : QByteArray(400, 'm');
    std::size_t unit = 1;
    if (memo) {
      FitDigits(memo_, 3);
      memo_->SetBytes(std::string_view(text.constData(), text.size()));
      memo_->setCursorPosition(0);
      unit = 10;
    } else {
      edit_->SetBytes(std::string_view(text.constData(), text.size()));
      edit_->setCursorPosition(0);
    }
    field->setFocus(Qt::OtherFocusReason);
    auto *controller = field->findChild<lettermill::FieldController *>();
    QVERIFY(controller);
    const QPoint start = memo ? MemoPoint(memo_, 2) : EditPoint(edit_, 2);
    QTest::mousePress(target, Qt::LeftButton, {}, start);
    std::vector<std::size_t> carets;
    connect(controller, &lettermill::FieldController::cursorPositionChanged, this,
            [&] { carets.push_back(controller->Model().caret()); });
    const QPoint outside =
        memo ? QPoint(start.x(), target->height() + 10) : QPoint(target->width() + 10, start.y());
    // Moves outside, however many, leave the steps to the timer.
    for (int i = 0; i < 6; ++i) Drag(target, outside + QPoint(i % 2, i % 2));
    QVERIFY(carets.empty());
    QTRY_VERIFY(carets.size() >= 6);
    QTest::mouseRelease(target, Qt::LeftButton, {}, outside);
    // The first tick goes to the edge of the view, then one unit a tick.
    for (std::size_t i = 1; i < carets.size(); ++i) {
      QCOMPARE(carets[i] - carets[i - 1], unit);
    }
  }

  // A drop leaves the output field's caret behind what it put in, so that
  // a key typed then goes in after it; the input field selects it. Each
  // row: the field, and its text after typing z.
  void DropPlacesTheCaret_data() {
    lettermill::testing::AddColumns<bool, QByteArray>("memo", "typed");
    QTest::newRow("input field") << false << QByteArray("zabcd");
    QTest::newRow("output field") << true << QByteArray("XYzabcd");
  }
  void DropPlacesTheCaret() {
    QFETCH(bool, memo);
    QFETCH(QByteArray, typed);
    QWidget *field = memo ? static_cast<QWidget *>(memo_) : edit_;
    if (memo) {
      memo_->SetBytes("abcd");
    } else {
      edit_->SetBytes("abcd");
    }
    field->setFocus(Qt::OtherFocusReason);
    QMimeData dropped;
    dropped.setText(QStringLiteral("XY"));
    const QPointF at = memo ? QPointF(kMargin, kMargin + 2) : QPointF(*edit_->XOf(0), 4);
    QDropEvent drop(at, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject *>(field)->event(&drop);
    const auto *controller = field->findChild<lettermill::FieldController *>();
    QCOMPARE(controller->Model().Text(), std::string("XYabcd"));
    QCOMPARE(controller->Model().caret(), std::size_t{2});
    QCOMPARE(controller->Model().anchor(), memo ? std::size_t{2} : std::size_t{0});
    QTest::keyClicks(field, QStringLiteral("z"));
    QCOMPARE(QByteArray::fromStdString(controller->Model().Text()), typed);
  }

  // A double click right of a line's end selects the last word, never the
  // line break.
  void DoubleClickRightOfALineSelectsItsLastWord() {
    memo_->resize(400, memo_->height());
    memo_->setFocus(Qt::OtherFocusReason);
    memo_->SetBytes("ab cd\r\nef");
    const QPoint right(memo_->viewport()->width() - 4, MemoPoint(memo_, 0).y());
    QTest::mouseDClick(memo_->viewport(), Qt::LeftButton, {}, right);
    QCOMPARE(memo_->SelectedBytes(), QByteArray("cd"));
    lettermill::testing::Type(memo_, QStringLiteral("X"));
    QCOMPARE(memo_->Text(), QByteArray("ab X\r\nef"));
  }

  // Ctrl+Z undoes; both redo keys bring the typing back, whatever the
  // desktop's own key bindings say of Ctrl+Y.
  void UndoAndRedoKeys_data() {
    lettermill::testing::AddColumns<bool, int, int>("memo", "modifiers", "key");
    const int control = Qt::ControlModifier, shift = Qt::ShiftModifier;
    QTest::newRow("input field, Ctrl+Shift+Z") << false << (control | shift) << int(Qt::Key_Z);
    QTest::newRow("input field, Ctrl+Y") << false << control << int(Qt::Key_Y);
    QTest::newRow("output field, Ctrl+Shift+Z") << true << (control | shift) << int(Qt::Key_Z);
    QTest::newRow("output field, Ctrl+Y") << true << control << int(Qt::Key_Y);
  }
  void UndoAndRedoKeys() {
    QFETCH(bool, memo);
    QFETCH(int, modifiers);
    QFETCH(int, key);
    QWidget *field = memo ? static_cast<QWidget *>(memo_) : edit_;
    const auto text = [&] { return memo ? memo_->Text() : edit_->Text(); };
    field->setFocus(Qt::OtherFocusReason);
    lettermill::testing::Type(field, QStringLiteral("ab"));
    QCOMPARE(text(), QByteArray("ab"));
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(text(), QByteArray());
    QTest::keyClick(field, static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(text(), QByteArray("ab"));
  }

  // What assistive tools hear, as a stock field tells it: a run's result
  // and the caret behind it; typing, undo and redo with the text they put
  // in and take out, and the caret.
  void AssistiveToolsHearEveryChange_data() {
    lettermill::testing::AddBoolRows("memo", {{"input field", false}, {"output field", true}});
  }
  void AssistiveToolsHearEveryChange() {
    QFETCH(bool, memo);
    Recorder recorder;
    QWidget *field = memo ? static_cast<QWidget *>(memo_) : edit_;
    field->setFocus(Qt::OtherFocusReason);
    if (memo) {
      memo_->SetNotices(&recorder);
      memo_->SetBytes("ab");
    } else {
      edit_->SetNotices(&recorder);
      edit_->SetBytes("ab");
    }
    recorder.heard.clear();
    lettermill::testing::Type(field, QStringLiteral("c"));
    QCOMPARE(recorder.heard, (QStringList{"insert 2 c", "caret 3"}));
    recorder.heard.clear();
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(recorder.heard, (QStringList{"remove 2 c", "caret 2"}));
    recorder.heard.clear();
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(recorder.heard, (QStringList{"insert 2 c", "caret 3"}));
    if (!memo) return;
    recorder.heard.clear();
    memo_->setCursorPosition(0);
    recorder.heard.clear();
    memo_->AppendAtEnd("0048");
    memo_->AppendAtEnd("0069");
    memo_->AppendAtEnd("\r\n");
    memo_->FinishRun();
    // A line break is one character, a line feed, as the stock field
    // tells it.
    QCOMPARE(recorder.heard, (QStringList{"insert 3 00480069\n", "caret 12"}));
  }

  // Every text query, at every boundary type, at the start, the middle and
  // the end of the text, answers, within the text; the output field's line
  // is the visual line, even in one wrapped line of 256 KiB.
  void TextQueriesAnswerEverywhere_data() {
    lettermill::testing::AddColumns<bool, QByteArray>("memo", "text");
    QTest::newRow("input field") << false << QByteArray("One two. Three four? Five");
    QTest::newRow("output field") << true
                                  << QByteArray("One two. Three\r\n\r\nfour five. Six\r\nseven");
    QTest::newRow("output field, one long line") << true << QByteArray(256 << 10, '7');
  }
  void TextQueriesAnswerEverywhere() {
    QFETCH(bool, memo);
    QFETCH(QByteArray, text);
    if (memo) {
      FitDigits(memo_, 4);
      memo_->SetBytes(std::string_view(text.constData(), text.size()));
    } else {
      edit_->SetBytes(std::string_view(text.constData(), text.size()));
    }
    QAccessibleInterface *iface =
        QAccessible::queryAccessibleInterface(memo ? static_cast<QWidget *>(memo_) : edit_);
    QAccessibleTextInterface *t = iface->textInterface();
    // Offsets count a line break as one character.
    const int size = static_cast<int>(text.size() - (memo ? text.count("\r\n") : 0));
    QCOMPARE(t->characterCount(), size);
    const auto offset_of = [&](std::size_t pos) {
      return static_cast<int>(pos - static_cast<std::size_t>(text.left(pos).count("\r\n")));
    };
    // One walk, counting the offset as it goes; never inside a CR LF.
    const auto byte_of = [&](int offset) {
      std::size_t pos = 0;
      int at = 0;
      const auto n = static_cast<std::size_t>(text.size());
      while (pos < n && (at < offset || (pos > 0 && text[pos - 1] == '\r' && text[pos] == '\n'))) {
        if (!(pos > 0 && text[pos - 1] == '\r' && text[pos] == '\n')) ++at;
        ++pos;
      }
      return pos;
    };
    using B = QAccessible::TextBoundaryType;
    for (const B boundary :
         {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary,
          QAccessible::ParagraphBoundary, QAccessible::LineBoundary, QAccessible::NoBoundary}) {
      for (const int offset : {0, size / 2, size}) {
        for (int kind = -1; kind <= 1; ++kind) {
          int s = -2, e = -2;
          const QString got = kind < 0    ? t->textBeforeOffset(offset, boundary, &s, &e)
                              : kind == 0 ? t->textAtOffset(offset, boundary, &s, &e)
                                          : t->textAfterOffset(offset, boundary, &s, &e);
          const QString where = QStringLiteral("boundary %1 offset %2 kind %3: %4-%5")
                                    .arg(boundary)
                                    .arg(offset)
                                    .arg(kind)
                                    .arg(s)
                                    .arg(e);
          if (s == -1) {
            QVERIFY2(e == -1 && got.isEmpty() && kind != 0, qPrintable(where));
            continue;
          }
          QVERIFY2(0 <= s && s <= e && e <= size, qPrintable(where));
          QCOMPARE(got.size(), e - s);
          if (kind == 0 && boundary != QAccessible::CharBoundary) {
            QVERIFY2(s <= offset && offset <= e, qPrintable(where));
          }
          if (memo && boundary == QAccessible::LineBoundary && kind == 0) {
            const std::size_t line = memo_->Layout().LineOf(byte_of(offset));
            QCOMPARE(s, offset_of(memo_->Layout().LineStart(line)));
            QCOMPARE(e, offset_of(memo_->Layout().LineEnd(line)));
          }
        }
      }
    }
    if (memo) {
      // The sentence at the end, where the caret stands after every run.
      int s = -2, e = -2;
      t->textAtOffset(size, QAccessible::SentenceBoundary, &s, &e);
      QCOMPARE(e, size);
      if (size > 1000) {
        // Ten digits a line, never the whole paragraph.
        t->textAtOffset(size / 2, QAccessible::LineBoundary, &s, &e);
        QCOMPARE(e - s, 10);
      }
    }
  }

  // The caret blinks only in a field with the focus, each blink repainting
  // the caret's rectangle and nothing more; a flash time under 2 ms keeps
  // it steady instead of blinking with a timer of 0 ms.
  void CaretBlinksOnlyWithFocus_data() { Shared_data(); }
  void CaretBlinksOnlyWithFocus() {
    QFETCH(bool, memo);
    QWidget *field = memo ? static_cast<QWidget *>(memo_) : edit_;
    QWidget *surface = memo ? memo_->viewport() : static_cast<QWidget *>(edit_);
    auto caret = [&] { return memo ? memo_->CaretRect() : edit_->CursorRect(); };
    const QByteArray text = memo ? QByteArray("abc\r\ndef") : QByteArray(1000, 'b');
    if (memo) {
      memo_->SetBytes(std::string_view(text.constData(), text.size()));
    } else {
      edit_->SetBytes(std::string_view(text.constData(), text.size()));
    }
    field->setFocus(Qt::OtherFocusReason);
    const FlashTime quick(100);
    if (memo) {
      memo_->setCursorPosition(1);  // restarts the blinking
    } else {
      edit_->setCursorPosition(500);
    }
    QApplication::processEvents();
    PaintRecorder painted;
    surface->installEventFilter(&painted);
    QTRY_VERIFY(painted.rects.size() >= 2);
    for (const QRect &r : painted.rects) {
      QVERIFY2(
          caret().adjusted(-1, 0, 1, 0).contains(r) && r.width() <= caret().width() + 2,
          qPrintable(
              QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())));
    }

    // Without the focus: nothing blinks, nothing is drawn of the caret.
    (memo ? static_cast<QWidget *>(edit_) : memo_)->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    const QImage without = surface->grab().toImage();
    painted.rects.clear();
    QTest::qWait(250);
    QVERIFY(painted.rects.isEmpty());
    QCOMPARE(surface->grab().toImage(), without);

    // A flash time of 1 ms: the caret stays on, with no timer running.
    const FlashTime steady(1);
    field->setFocus(Qt::OtherFocusReason);
    if (memo) {
      memo_->setCursorPosition(2);
    } else {
      edit_->setCursorPosition(501);
    }
    QApplication::processEvents();
    painted.rects.clear();
    QTest::qWait(100);
    QVERIFY(painted.rects.isEmpty());
    surface->removeEventFilter(&painted);
  }

  // A selection shows only while the field has the focus in the active
  // window; it stays all the same, and shows again when both come back.
  void SelectionHiddenWithoutFocus_data() { Shared_data(); }
  void SelectionHiddenWithoutFocus() {
    QFETCH(bool, memo);
    const FlashTime steady(0);
    QWidget *field = memo ? static_cast<QWidget *>(memo_) : edit_;
    QWidget *other_field = memo ? static_cast<QWidget *>(edit_) : memo_;
    QWidget *surface = memo ? memo_->viewport() : static_cast<QWidget *>(edit_);
    const QByteArray text("0041004200430044");
    auto select_all = [&] {
      if (memo) {
        memo_->selectAll();
      } else {
        edit_->selectAll();
      }
    };
    auto deselect = [&] {
      if (memo) {
        memo_->setCursorPosition(memo_->cursorPosition());
      } else {
        edit_->deselect();
      }
    };
    auto selected = [&] { return memo ? memo_->hasSelectedText() : edit_->hasSelectedText(); };
    if (memo) {
      memo_->SetBytes(std::string_view(text.constData(), text.size()));
    } else {
      edit_->SetBytes(std::string_view(text.constData(), text.size()));
    }
    field->setFocus(Qt::OtherFocusReason);
    select_all();
    const QImage focused = surface->grab().toImage();
    other_field->setFocus(Qt::OtherFocusReason);
    QVERIFY(selected());
    const QImage unfocused = surface->grab().toImage();
    deselect();
    const QImage plain = surface->grab().toImage();
    QVERIFY(focused != plain);
    QCOMPARE(unfocused, plain);

    // Focused again, then another window active.
    field->setFocus(Qt::OtherFocusReason);
    select_all();
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(selected());
    const QImage inactive = surface->grab().toImage();
    deselect();
    const QImage plain_inactive = surface->grab().toImage();
    QCOMPARE(inactive, plain_inactive);

    // Back in its window, the field shows its selection again.
    select_all();
    QApplication::setActiveWindow(form_.get());
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QCOMPARE(QApplication::focusWidget(), field);
    QVERIFY(surface->grab().toImage() != plain_inactive);
  }

  // The context menu as the toolkit's own fields build it, in their words:
  // entries, texts and when each is enabled, the same rules in both
  // fields. Each row: text, selection, clipboard, whether there is an
  // edit to undo, and the enabled states of Undo, Redo, Cut, Copy, Paste,
  // Delete and Select All.
  void ContextMenu_data() {
    lettermill::testing::AddColumns<bool, QByteArray, int, int, QString, bool, QString>(
        "memo", "start", "anchor", "caret", "clipboard", "edited", "enabled");
    for (const bool memo : {false, true}) {
      const char *field = memo ? "output field" : "input field";
      QTest::addRow("%s: empty field, empty clipboard", field)
          << memo << QByteArray() << 0 << 0 << "" << false << "-------";
      QTest::addRow("%s: text, nothing selected, clipboard has text", field)
          << memo << QByteArray("abc") << 1 << 1 << "x" << false << "----P-A";
      QTest::addRow("%s: part selected after an edit", field)
          << memo << QByteArray("abc") << 0 << 2 << "" << true << "U-CC-DA";
      QTest::addRow("%s: nothing selected after an edit", field)
          << memo << QByteArray("abc") << 1 << 1 << "" << true << "U-----A";
      QTest::addRow("%s: all selected", field)
          << memo << QByteArray("abc") << 0 << 3 << "x" << false << "--CCPD-";
    }
  }
  void ContextMenu() {
    QFETCH(bool, memo);
    QFETCH(QByteArray, start);
    QFETCH(int, anchor);
    QFETCH(int, caret);
    QFETCH(QString, clipboard);
    QFETCH(bool, edited);
    QFETCH(QString, enabled);
    QApplication::clipboard()->clear();
    if (!clipboard.isEmpty()) QApplication::clipboard()->setText(clipboard);
    QWidget *field = memo ? static_cast<QWidget *>(memo_) : edit_;
    field->setFocus(Qt::OtherFocusReason);
    auto set = [&](const QByteArray &b) {
      if (memo) {
        memo_->SetBytes(std::string_view(b.constData(), b.size()));
      } else {
        edit_->SetBytes(std::string_view(b.constData(), b.size()));
      }
    };
    set(start);
    if (edited) {
      lettermill::testing::Type(field, QStringLiteral("q"));
      QTest::keyClick(field, Qt::Key_Backspace);
    }
    if (memo) {
      memo_->Select(anchor, caret);
    } else {
      edit_->setSelection(anchor, caret - anchor);
    }
    std::unique_ptr<QMenu> menu(memo ? memo_->createStandardContextMenu()
                                     : edit_->createStandardContextMenu());
    const QList<QAction *> actions = menu->actions();
    QCOMPARE(actions.size(), 9);
    QVERIFY(actions[2]->isSeparator());
    QVERIFY(actions[7]->isSeparator());
    const struct {
      int index;
      const char *text;
      QKeySequence::StandardKey key;
      const char *icon;
    } entries[] = {
        {0, "&Undo", QKeySequence::Undo, "edit-undo"},
        {1, "&Redo", QKeySequence::Redo, "edit-redo"},
        {3, "Cu&t", QKeySequence::Cut, "edit-cut"},
        {4, "&Copy", QKeySequence::Copy, "edit-copy"},
        {5, "&Paste", QKeySequence::Paste, "edit-paste"},
        {6, "Delete", QKeySequence::UnknownKey, "edit-delete"},
        {8, "Select All", QKeySequence::SelectAll, "edit-select-all"},
    };
    const char *words = memo ? "QWidgetTextControl" : "QLineEdit";
    for (std::size_t i = 0; i < std::size(entries); ++i) {
      const auto &e = entries[i];
      QString text = QCoreApplication::translate(words, e.text);
      if (e.key != QKeySequence::UnknownKey) {
        text += u'\t' + QKeySequence(e.key).toString(QKeySequence::NativeText);
      }
      QAction *action = actions[e.index];
      QCOMPARE(action->text(), text);
      QCOMPARE(action->isEnabled(), enabled[static_cast<qsizetype>(i)] != u'-');
      QCOMPARE(action->icon().isNull(), QIcon::fromTheme(QString::fromLatin1(e.icon)).isNull());
    }
  }

  // The menu opens where the context menu event asks, and its actions act:
  // Delete, then Undo, then Select All.
  void ContextMenuActionsAct_data() { Shared_data(); }
  void ContextMenuActionsAct() {
    QFETCH(bool, memo);
    QWidget *field = memo ? static_cast<QWidget *>(memo_) : edit_;
    field->setFocus(Qt::OtherFocusReason);
    auto text = [&] { return memo ? memo_->Text() : edit_->Text(); };
    if (memo) {
      memo_->SetBytes("abcd");
      memo_->Select(1, 3);
    } else {
      edit_->SetBytes("abcd");
      edit_->setSelection(1, 2);
    }
    auto open = [&] {
      QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(4, 4),
                              field->mapToGlobal(QPoint(4, 4)));
      QApplication::sendEvent(field, &event);
      auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
      return menu;
    };
    for (const int entry : {6, 0, 8}) {  // Delete, Undo, Select All
      QMenu *menu = open();
      QVERIFY(menu);
      menu->actions()[entry]->trigger();
      menu->close();
      QApplication::processEvents();
      if (entry == 6) QCOMPARE(text(), QByteArray("ad"));
      if (entry == 0) QCOMPARE(text(), QByteArray("abcd"));
    }
    QCOMPARE(memo ? memo_->SelectedBytes() : edit_->selectedText().toLatin1(), QByteArray("abcd"));
  }

 private:
  // The rows of a behaviour both fields share.
  static void Shared_data() {
    lettermill::testing::AddBoolRows("memo", {{"input field", false}, {"output field", true}});
  }

  std::unique_ptr<TForm1> form_;
  AnsiEdit *edit_ = nullptr;
  AnsiMemo *memo_ = nullptr;
};

LETTERMILL_TEST_MAIN(FieldBehaviourTest)
#include "field_behaviour_test.moc"
