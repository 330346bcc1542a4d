// The output field as a text field: keys, caret and selection over wrapped
// lines, undo, the clipboard's formats, the mouse, drops, input methods,
// the context menu, accessibility, and a layout that follows every change.

#include <QAccessible>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QtTest>
#include <cmath>

#include "application.h"
#include "byteglyphs.h"
#include "form_fixture.h"
#include "memo_fixture.h"
#include "wrap_index.h"

using lettermill::AnsiMemo;
using lettermill::testing::FitDigits;
using lettermill::testing::LayoutIsFresh;
using lettermill::testing::ShownForm;

namespace {

// Added to the x and y of the points that Mouse, DragAutoscrolls and Drop build. It must match the
// margin the field draws with, or those points land on a neighbouring character or line.
constexpr int kMargin = 4;  // the field's own, around the text

// Cuts the text at the layout's line starts and ends, so the pieces show where the wraps fall. A
// line keeps its own CR LF: "ab\r\ncd" gives "ab\r\n" and "cd".
QList<QByteArray> VisualLines(const AnsiMemo *memo) {
  const QByteArray text = memo->Text();
  QList<QByteArray> lines;
  for (std::size_t i = 0; i < memo->Layout().LineCount(); ++i) {
    lines.append(
        text.mid(static_cast<qsizetype>(memo->Layout().LineStart(i)),
                 static_cast<qsizetype>(memo->Layout().LineEnd(i) - memo->Layout().LineStart(i))));
  }
  return lines;
}

// One key as a row names it: "S-Down", "C-Right", "C-S-End", a standard
// command ("Undo", "Redo", "SelectAll"), or "text:..." typed, '_' for a
// space.
void Press(QWidget *w, const QString &token) {
  if (token.startsWith(u"text:")) {
    QString typed = token.mid(5);
    typed.replace(u'_', u' ');
    lettermill::testing::Type(w, typed);
    return;
  }
  const QHash<QString, QKeySequence::StandardKey> standard = {
      {"Undo", QKeySequence::Undo},
      {"Redo", QKeySequence::Redo},
      {"Cut", QKeySequence::Cut},
      {"SelectAll", QKeySequence::SelectAll}};
  if (standard.contains(token)) {
    const QKeyCombination combo = QKeySequence(standard[token])[0];
    QTest::keyClick(w, combo.key(), combo.keyboardModifiers());
    return;
  }
  Qt::KeyboardModifiers mods;
  QString name = token;
  for (;;) {
    if (name.startsWith(u"S-")) {
      mods |= Qt::ShiftModifier;
    } else if (name.startsWith(u"C-")) {
      mods |= Qt::ControlModifier;
    } else {
      break;
    }
    name = name.mid(2);
  }
  const QHash<QString, Qt::Key> keys = {
      {"Left", Qt::Key_Left},       {"Right", Qt::Key_Right}, {"Up", Qt::Key_Up},
      {"Down", Qt::Key_Down},       {"Home", Qt::Key_Home},   {"End", Qt::Key_End},
      {"PgDown", Qt::Key_PageDown}, {"PgUp", Qt::Key_PageUp}, {"BS", Qt::Key_Backspace},
      {"Del", Qt::Key_Delete},      {"Ret", Qt::Key_Return},  {"Tab", Qt::Key_Tab}};
  QVERIFY2(keys.contains(name), qPrintable(token));
  QTest::keyClick(w, keys[name], mods);
}

const QByteArray kDigits = "0123456789";

// The form's output field, sized for ten digits a line and three lines in
// view, holding `text`.
//   AnsiMemo *memo = FittedHolding(*form, kDigits.repeated(20));
AnsiMemo *FittedHolding(TForm1 &form, const QByteArray &text) {
  AnsiMemo *memo = form.Memo1;
  FitDigits(memo, 3);
  memo->SetBytes(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
  return memo;
}

}  // namespace

class MemoFieldTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row: the field's text and caret, keys pressed in it, and the text,
  // caret and anchor they leave. Lines hold ten digits; the view shows
  // three lines.
  void Keys_data() {
    lettermill::testing::AddColumns<QByteArray, int, QString, QByteArray, int, int>(
        "start", "caret", "keys", "text", "endCaret", "endAnchor");
    auto row = [](const char *name, const QByteArray &start, int caret, const QString &keys,
                  const QByteArray &text, int endCaret, int endAnchor) {
      QTest::newRow(name) << start << caret << keys << text << endCaret << endAnchor;
    };
    const QByteArray five = kDigits.repeated(5);  // lines at 0, 10, 20, 30, 40
    // Lines "0123456789", "012\r\n", "12\r\n", "0123456789".
    const QByteArray ragged = kDigits + "012\r\n12\r\n" + kDigits;
    row("Down keeps x across wrapped lines", five, 3, "Down", five, 13, 13);
    row("Down twice", five, 3, "Down Down", five, 23, 23);
    row("Up from the second line", five, 13, "Up", five, 3, 3);
    // As the toolkit's text field: no further line, no move.
    row("Up on the first line stays", five, 3, "Up", five, 3, 3);
    row("Down on the last line stays", five, 43, "Down", five, 43, 43);
    row("Shift+Up on the first line selects nothing", five, 3, "S-Up", five, 3, 3);
    row("x is kept through shorter lines", ragged, 8, "Down Down Down", ragged, 27, 27);
    row("and back up", ragged, 27, "Up Up Up", ragged, 8, 8);
    row("a move sideways forgets the x", ragged, 8, "Down Left Down Down", ragged, 21, 21);
    row("Home on a wrapped line", five, 15, "Home", five, 10, 10);
    row("End stays on a wrapped line", five, 13, "End", five, 19, 19);
    row("End stops before CR LF", ragged, 10, "End", ragged, 13, 13);
    row("End on the last line", five, 42, "End", five, 50, 50);
    row("Shift+Home selects to the line start", five, 15, "S-Home", five, 10, 15);
    row("Page Down moves by the lines in view", five, 3, "PgDown", five, 33, 33);
    row("Page Up", five, 43, "PgUp", five, 13, 13);
    row("Page Down on the last page goes to the end", five, 43, "PgDown", five, 50, 50);
    row("Ctrl+End", five, 3, "C-End", five, 50, 50);
    row("Ctrl+Home", five, 33, "C-Home", five, 0, 0);
    row("Shift+Ctrl+End selects the rest", five, 3, "C-S-End", five, 50, 3);
    row("Shift+Down selects a line", five, 3, "S-Down", five, 13, 3);
    row("Left steps over CR LF", "ab\r\ncd", 4, "Left", "ab\r\ncd", 2, 2);
    row("Right steps over CR LF", "ab\r\ncd", 2, "Right", "ab\r\ncd", 4, 4);
    row("a lone CR is one step", "a\rb", 1, "Right", "a\rb", 2, 2);
    row("the caret never stands inside CR LF", "ab\r\ncd", 3, "", "ab\r\ncd", 2, 2);
    row("Right ends a selection at its end", "abcd", 0, "S-Right S-Right Right", "abcd", 2, 2);
    row("Left ends a selection at its start", "abcd", 3, "S-Left S-Left Left", "abcd", 1, 1);
    row("Ctrl+Right by words", "ab, cd", 0, "C-Right C-Right", "ab, cd", 4, 4);
    // Word moves stop at a line's end and at the next line's start, as the
    // toolkit's text fields do.
    row("Ctrl+Right stops at the line end", "ab\r\ncd", 0, "C-Right", "ab\r\ncd", 2, 2);
    row("Ctrl+Right over a line break", "ab\r\ncd", 0, "C-Right C-Right", "ab\r\ncd", 4, 4);
    row("Ctrl+Left by words", "ab  cd", 6, "C-Left C-Left", "ab  cd", 0, 0);
    row("Backspace takes CR LF as one", "ab\r\ncd", 4, "BS", "abcd", 2, 2);
    row("Delete takes CR LF as one", "ab\r\ncd", 2, "Del", "abcd", 2, 2);
    row("Backspace of a lone LF", "a\nb", 2, "BS", "ab", 1, 1);
    row("Backspace at the start does nothing", "ab", 0, "BS", "ab", 0, 0);
    row("Delete at the end does nothing", "ab", 2, "Del", "ab", 2, 2);
    row("Enter is CR LF", "ab", 1, "Ret", "a\r\nb", 3, 3);
    row("Shift+Enter is CR LF too", "ab", 1, "S-Ret", "a\r\nb", 3, 3);
    row("Tab types nothing", "ab", 1, "Tab", "ab", 1, 1);
    row("typing replaces the selection", "hello", 0, "S-Right S-Right text:X", "Xllo", 1, 1);
    row("typing what the code page lacks gives '?'", "ab", 1, u"text:\u00E9\u0416"_qs,
        "a?\xC6"
        "b",
        3, 3);
    row("select all and type", "ab\r\ncd", 0, "SelectAll text:z", "z", 1, 1);
    row("typing into a long line re-wraps it", five, 5, "text:__x",
        kDigits.left(5) + "  x" + five.mid(5), 8, 8);
    row("undo takes back a run of typing", five, 5, "text:abc Undo", five, 5, 5);
    row("undo takes back a run of Backspaces", "ab\r\ncd", 6, "BS BS BS Undo", "ab\r\ncd", 6, 6);
    row("undo of Backspaces after typing", kDigits, 10, "text:abc BS BS Undo", kDigits + "abc", 13,
        13);
    row("undo twice", kDigits, 10, "text:abc BS BS Undo Undo", kDigits, 10, 10);
    row("redo", kDigits, 10, "text:ab Undo Redo", kDigits + "ab", 12, 12);
    // Each Enter is an undo step of its own.
    row("undo of Enter in a wrapped line", five, 25, "Ret Ret Undo",
        five.left(25) + "\r\n" + five.mid(25), 27, 27);
    row("undo of both Enters", five, 25, "Ret Ret Undo Undo", five, 25, 25);
    row("undo of Delete in a wrapped line", five, 8, "Del Del Del Undo Redo",
        five.left(8) + five.mid(11), 8, 8);
    // As the toolkit's text field: undo leaves the caret behind what it
    // brings back and selects nothing; redo behind what it puts in.
    row("undo of Deletes leaves the caret behind the text", "abcdef", 3, "Home Del Del Undo",
        "abcdef", 2, 2);
    row("undo of typing over a selection selects nothing", "01 23 45", 3, "C-S-Right text:X Undo",
        "01 23 45", 6, 6);
    row("deleting a selection and typing are two undo steps", "ab", 0, "SelectAll Del text:xy Undo",
        "", 0, 0);
    row("redo leaves the caret behind what it puts in", "", 0,
        "text:one_two SelectAll text:Z Undo Undo Redo", "one two", 7, 7);
    // A word delete over a selection takes only the selection.
    row("Ctrl+Backspace over a selection takes only it", "012 3456", 7, "S-Left S-Left C-BS",
        "012 36", 5, 5);
    row("Ctrl+Delete over a selection takes only it", "012 3456", 5, "S-Right S-Right C-Del",
        "012 36", 5, 5);
    // Page moves go by the lines in view and keep the caret's line on
    // screen, so Page Down and Page Up come back where they began.
    row("Page Down then Page Up comes back", five, 13, "PgDown PgUp", five, 13, 13);
    row("a move ends a run of typing for undo", "ab", 2, "text:cd Left text:x Undo", "abcd", 3, 3);
  }
  void Keys() {
    QFETCH(QByteArray, start);
    QFETCH(int, caret);
    QFETCH(QString, keys);
    QFETCH(QByteArray, text);
    QFETCH(int, endCaret);
    QFETCH(int, endAnchor);
    auto form = ShownForm();
    AnsiMemo *memo = FittedHolding(*form, start);
    memo->setFocus(Qt::OtherFocusReason);
    memo->setCursorPosition(caret);
    const qsizetype br = start.indexOf("\r\n");
    QCOMPARE(VisualLines(memo).front().size(),
             std::min<qsizetype>(10, br >= 0 ? br + 2 : start.size()));
    for (const QString &key : keys.split(u' ', Qt::SkipEmptyParts)) Press(memo, key);
    QCOMPARE(memo->Text(), text);
    QCOMPARE(memo->cursorPosition(), endCaret);
    QCOMPARE(memo->anchorPosition(), endAnchor);
    QVERIFY(LayoutIsFresh(memo));
  }

  void WordWrapOnWords() {
    auto form = ShownForm();
    FitDigits(form->Memo1, 3);
    // The space before a wrap stays on the line it ends, an empty line still holds its own CR LF,
    // and a word longer than a line is cut at the width, here 13 digits into 10 and 3.
    form->Memo1->SetBytes("1234 5678 1234\r\n\r\n1234567890123");
    QCOMPARE(VisualLines(form->Memo1),
             (QList<QByteArray>{"1234 5678 ", "1234\r\n", "\r\n", "1234567890", "123"}));
  }

  // Narrower, wider, another font: the layout follows, the text stays.
  void LayoutFollowsSizeAndFont() {
    auto form = ShownForm();
    const QByteArray text = QByteArray("ab cd ef gh\r\n") + kDigits.repeated(30);
    AnsiMemo *memo = FittedHolding(*form, text);
    const std::size_t lines = memo->Layout().LineCount();
    memo->resize(memo->width() / 2, memo->height());
    QApplication::processEvents();
    QVERIFY(memo->Layout().LineCount() > lines);
    QVERIFY(LayoutIsFresh(memo));
    QFont big = memo->font();
    big.setPixelSize(big.pixelSize() * 2);
    memo->setFont(big);
    QCOMPARE(memo->Layout().advances(), lettermill::ByteGlyphs(big).Advances());
    QVERIFY(LayoutIsFresh(memo));
    QCOMPARE(memo->Text(), text);
  }

  // The scroll bar counts whole lines; the view follows the caret.
  void ScrollsByLines() {
    auto form = ShownForm();
    AnsiMemo *memo = FittedHolding(*form, kDigits.repeated(20));  // 20 lines
    QScrollBar *bar = memo->verticalScrollBar();
    QCOMPARE(bar->pageStep(), 3);
    QCOMPARE(bar->maximum(), 17);
    QCOMPARE(bar->value(), 17);  // behind the end, where the caret is
    memo->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(memo, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(bar->value(), 0);
    QWheelEvent wheel(QPointF(10, 10), memo->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(memo->viewport(), &wheel);
    QCOMPARE(bar->value(), QApplication::wheelScrollLines());
    QCOMPARE(memo->FirstVisibleLine(), static_cast<std::size_t>(bar->value()));
  }

  void Mouse() {
    auto form = ShownForm();
    AnsiMemo *memo = form->Memo1;
    FitDigits(memo, 3);
    memo->SetBytes("ab cd\r\n0123456789");
    const lettermill::ByteGlyphs glyphs(memo->font());
    const int lh = glyphs.LineHeight();
    // Gives the viewport point of a byte position: XOf counts in fractions of a pixel and is
    // divided down to pixels. The extra pixel puts the point just right of the character's left
    // edge, so the nearest caret position is the one asked for, and half a line height keeps it
    // clear of the lines above and below.
    auto at = [&](std::size_t line, std::size_t pos) {
      const auto x = memo->Layout().XOf(memo->Model().bytes(), pos);
      return QPoint(kMargin + static_cast<int>(x / lettermill::text::kAdvanceUnit) + 1,
                    kMargin + static_cast<int>(line) * lh + lh / 2);
    };
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, at(1, 10));
    QCOMPARE(QApplication::focusWidget(), memo);
    QCOMPARE(memo->cursorPosition(), 10);
    QVERIFY(!memo->hasSelectedText());
    // Right of a line's text: before its CR LF.
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, {},
                      QPoint(memo->viewport()->width() - 2, at(0, 0).y()));
    QCOMPARE(memo->cursorPosition(), 5);
    // A drag selects.
    QTest::mousePress(memo->viewport(), Qt::LeftButton, {}, at(0, 0));
    // A move event has no button that changed, but it must report the left button as held, since
    // that is what makes the move a drag.
    QMouseEvent move(QEvent::MouseMove, at(1, 9), memo->viewport()->mapToGlobal(at(1, 9)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(memo->viewport(), &move);
    QTest::mouseRelease(memo->viewport(), Qt::LeftButton, {}, at(1, 9));
    QCOMPARE(memo->anchorPosition(), 0);
    QCOMPARE(memo->cursorPosition(), 9);
    // A double click selects the word.
    QTest::mouseDClick(memo->viewport(), Qt::LeftButton, {}, at(0, 3));
    QCOMPARE(memo->SelectedBytes(), QByteArray("cd"));
    // A third click right after selects the line, its line break too.
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, at(0, 3));
    QCOMPARE(memo->SelectedBytes(), QByteArray("ab cd\r\n"));
    // Shift+click extends from the anchor.
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, at(0, 0));
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, Qt::ShiftModifier, at(1, 8));
    QCOMPARE(memo->SelectedBytes(), QByteArray("ab cd\r\n0"));
  }

  // A drag that leaves the view at the bottom scrolls it on and selects
  // along.
  void DragAutoscrolls() {
    auto form = ShownForm();
    AnsiMemo *memo = form->Memo1;
    FitDigits(memo, 3);
    const QByteArray text = kDigits.repeated(20);
    memo->SetBytes(std::string_view(text.constData(), text.size()));
    memo->setCursorPosition(0);
    QCOMPARE(memo->verticalScrollBar()->value(), 0);
    // Just inside the margin on the first line, so the anchor is position 0.
    QTest::mousePress(memo->viewport(), Qt::LeftButton, {}, QPoint(kMargin + 1, kMargin + 2));
    const QPoint below(kMargin + 1, memo->viewport()->height() + 30);
    QMouseEvent move(QEvent::MouseMove, below, memo->viewport()->mapToGlobal(below), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(memo->viewport(), &move);
    // Only one move event was sent, so all further scrolling has to come from the field itself
    // while the pointer rests below the view. The macro runs the event loop until that happens or
    // it times out.
    QTRY_VERIFY(memo->verticalScrollBar()->value() >= 3);
    QTest::mouseRelease(memo->viewport(), Qt::LeftButton, {}, below);
    const int value = memo->verticalScrollBar()->value();
    QTest::qWait(200);
    QCOMPARE(memo->verticalScrollBar()->value(), value);  // it stops with the button
    QCOMPARE(memo->anchorPosition(), 0);
    // With at least three lines scrolled away, the top line starts at 30 or later, and the caret
    // must have gone along with the view.
    QVERIFY(memo->cursorPosition() >= 30);
  }

  // What a paste makes of each format; the field's own bytes come first.
  void Paste_data() {
    lettermill::testing::AddColumns<QString, QByteArray, QByteArray>("text", "bytes", "held");
    QTest::newRow("CR LF and LF are line breaks, a lone CR a CR")
        << "a\r\nb\nc\rd" << QByteArray() << QByteArray("a\r\nb\r\nc\rd");
    QTest::newRow("LF first") << "\nx" << QByteArray() << QByteArray("\r\nx");
    QTest::newRow("what the code page lacks becomes '?'")
        << u"\U0001F600\u0451\u20AD"_qs << QByteArray() << QByteArray("?\xB8?");
    QTest::newRow("decomposed letters are composed")
        << u"\u0438\u0306"_qs << QByteArray() << QByteArray("\xE9");
    QTest::newRow("NUL is dropped") << u"a\0b"_qs << QByteArray() << QByteArray("ab");
    QTest::newRow("the exact bytes win over the text")
        << "other" << QByteArray("A\rB\nC\r\n\x98", 8) << QByteArray("A\rB\nC\r\n\x98", 8);
    QTest::newRow("the exact bytes lose their NULs")
        << "" << QByteArray("a\0b", 3) << QByteArray("ab");
  }
  void Paste() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, held);
    auto form = ShownForm();
    auto *data = new QMimeData;
    data->setText(text);
    if (!bytes.isEmpty()) data->setData(AnsiMemo::kBytesMimeType, bytes);
    QApplication::clipboard()->setMimeData(data);
    form->Memo1->SetBytes("[]");
    form->Memo1->setCursorPosition(1);
    form->Memo1->paste();
    QCOMPARE(form->Memo1->Text(), "[" + held + "]");
    QVERIFY(form->Memo1->isUndoAvailable());
    form->Memo1->undo();
    QCOMPARE(form->Memo1->Text(), QByteArray("[]"));
  }

  // A paste whose data does not arrive (an owner that announces text and
  // then sends nothing, or nothing at all) leaves the selection it would
  // have replaced.
  void PasteThatGetsNothingChangesNothing_data() {
    lettermill::testing::AddBoolRows({"announced", "exact"},
                                     {{"no data at all", {false, false}},
                                      {"text announced, none sent", {true, false}},
                                      {"exact bytes announced, none sent", {true, true}}});
  }
  void PasteThatGetsNothingChangesNothing() {
    QFETCH(bool, announced);
    QFETCH(bool, exact);
    auto form = ShownForm();
    auto *data = new QMimeData;
    if (announced) data->setText(QString());
    if (exact) data->setData(AnsiMemo::kBytesMimeType, QByteArray());
    QApplication::clipboard()->setMimeData(data);
    form->Memo1->SetBytes("keep");
    form->Memo1->Select(1, 3);
    form->Memo1->paste();
    QCOMPARE(form->Memo1->Text(), QByteArray("keep"));
    QCOMPARE(form->Memo1->anchorPosition(), 1);
    QCOMPARE(form->Memo1->cursorPosition(), 3);
    QVERIFY(!form->Memo1->isUndoAvailable());
  }

  // The input method sees the caret's line only, however much is
  // selected: the surrounding text, and the part of the selection on it,
  // with the anchor clamped to the line as the selection is.
  void InputMethodSeesTheCaretsLine() {
    auto form = ShownForm();
    AnsiMemo *memo = form->Memo1;
    memo->SetBytes(
        "ab\r\ncd\xC0"
        "f\r\ngh");
    // The caret at 7 is on the line that starts at 4, so the cursor position is 7 - 4 = 3. The
    // anchor at 1 lies before that line and is reported as 0, its start.
    memo->Select(1, 7);  // from "b" to behind the letter in the middle line
    QCOMPARE(memo->inputMethodQuery(Qt::ImSurroundingText).toString(), u"cd\u0410f"_qs);
    QCOMPARE(memo->inputMethodQuery(Qt::ImCurrentSelection).toString(), u"cd\u0410"_qs);
    QCOMPARE(memo->inputMethodQuery(Qt::ImCursorPosition).toInt(), 3);
    QCOMPARE(memo->inputMethodQuery(Qt::ImAnchorPosition).toInt(), 0);
    // The caret is now on the first line, and the selection is cut at 2, before the CR LF, so the
    // line break is not handed over either.
    memo->Select(12, 0);  // all, the caret at the start
    QCOMPARE(memo->inputMethodQuery(Qt::ImCurrentSelection).toString(), QStringLiteral("ab"));
  }

  void CopyAndCut() {
    auto form = ShownForm();
    AnsiMemo *memo = form->Memo1;
    // Holds all three kinds of line end and a byte that has no printable character, so a round
    // trip through text alone could not bring it back.
    const QByteArray text("x\r\ny\rz\n\xC0\x98");
    memo->SetBytes(std::string_view(text.constData(), text.size()));
    memo->Select(1, text.size());
    memo->copy();
    // This object belongs to the clipboard and is replaced by the cut below, so it has to be read
    // before that.
    const QMimeData *copied = QApplication::clipboard()->mimeData();
    QCOMPARE(copied->text(), u"\r\ny\rz\n\u0410\u0098"_qs);
    QCOMPARE(copied->data(AnsiMemo::kBytesMimeType), text.mid(1));
    memo->cut();
    QCOMPARE(memo->Text(), QByteArray("x"));
    // This brings back the lone LF unchanged because the exact bytes are on the clipboard. From
    // the text alone it would return as CR LF.
    memo->paste();
    QCOMPARE(memo->Text(), text);
  }

  void Drop() {
    auto form = ShownForm();
    AnsiMemo *memo = form->Memo1;
    memo->SetBytes("ab");
    QMimeData dropped;
    dropped.setText(u"\u00E9\nz"_qs);
    // The point is at the left edge of the first line, so the drop goes in at 0, in front of "ab".
    // The event only points at the data, which therefore has to outlive it.
    QDropEvent drop(QPointF(kMargin, kMargin + 2), Qt::CopyAction, &dropped, Qt::LeftButton,
                    Qt::NoModifier);
    // Straight to the widget: the application delivers drops only within a
    // drag it has seen begin.
    static_cast<QObject *>(memo)->event(&drop);
    QCOMPARE(memo->Text(), QByteArray("?\r\nzab"));
    QVERIFY(drop.isAccepted());
    QVERIFY(LayoutIsFresh(memo));
  }

  void InputMethod() {
    auto form = ShownForm();
    AnsiMemo *memo = form->Memo1;
    memo->setFocus(Qt::OtherFocusReason);
    memo->SetBytes("ab\r\ncd");
    QInputMethodEvent preedit(QStringLiteral("x"), {});
    QApplication::sendEvent(memo, &preedit);
    QCOMPARE(memo->Text(), QByteArray("ab\r\ncd"));  // composing is not text yet
    QInputMethodEvent commit;
    // The caret is behind "cd", where SetBytes left it. The commit takes the same conversion as a
    // paste: '?' for U+00E9, 0xC6 for U+0416 and CR LF for the newline.
    commit.setCommitString(u"\u00E9\u0416\n"_qs);
    QApplication::sendEvent(memo, &commit);
    QCOMPARE(memo->Text(), QByteArray("ab\r\ncd?\xC6\r\n"));
    memo->setCursorPosition(5);
    QCOMPARE(memo->inputMethodQuery(Qt::ImSurroundingText).toString(), u"cd?\u0416"_qs);
    QCOMPARE(memo->inputMethodQuery(Qt::ImCursorPosition).toInt(), 1);
    QVERIFY(memo->inputMethodQuery(Qt::ImEnabled).toBool());
    QVERIFY(memo->inputMethodQuery(Qt::ImCursorRectangle).toRect().isValid());
  }

  void Accessibility() {
    auto form = ShownForm();
    AnsiMemo *memo = form->Memo1;
    memo->SetBytes("ab\r\n\xC0");
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(memo);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QVERIFY(iface->state().multiLine);
    QVERIFY(iface->state().editable);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Output"));
    QAccessibleTextInterface *text = iface->textInterface();
    QVERIFY(text);
    // The line break is one character, a line feed, as in the stock field.
    QCOMPARE(text->characterCount(), 4);
    QCOMPARE(text->text(0, 4), u"ab\n\u0410"_qs);
    QCOMPARE(text->cursorPosition(), 4);
    text->setSelection(0, 1, 2);
    QCOMPARE(memo->SelectedBytes(), QByteArray("b"));
    int start = -1, end = -1;
    text->selection(0, &start, &end);
    QCOMPARE(start, 1);
    QCOMPARE(end, 2);
    QVERIFY(text->characterRect(0).isValid());
    lettermill::testing::CheckAccessibleEdits(
        iface, [memo] { return memo->Text(); },
        {{0, lettermill::testing::AccessibleEdit::kInsert, u"\u00E9\n"_qs, "?\r\nab\r\n\xC0"},
         {0, 2, {}, "ab\r\n\xC0"}});
    if (QTest::currentTestFailed()) return;
    // Characters behind a line break: "\xC0" is the fourth.
    text->setSelection(0, 3, 4);
    QCOMPARE(memo->SelectedBytes(), QByteArray("\xC0"));
    QCOMPARE(text->text(2, 4), u"\n\u0410"_qs);
  }

  // Undo and redo re-wrap where their step changed the text, steps far
  // apart in a text of many lines.
  void UndoReWrapsWhereItsStepWas() {
    auto form = ShownForm();
    const QByteArray digits(600, '7');  // 60 lines
    AnsiMemo *memo = FittedHolding(*form, digits);
    memo->setFocus(Qt::OtherFocusReason);
    const struct {
      int caret;
      const char *keys;
    } edits[] = {
        {5, "text:x"}, {450, "text:yz"}, {300, "BS BS BS"}, {580, "Del Del"}, {100, "Ret"}};
    for (const auto &edit : edits) {
      memo->setCursorPosition(edit.caret);
      for (const QString &key : QString::fromLatin1(edit.keys).split(u' ')) Press(memo, key);
      QVERIFY(LayoutIsFresh(memo));
    }
    for (int i = 0; i < 5; ++i) {
      memo->undo();
      QVERIFY2(LayoutIsFresh(memo), qPrintable(QString::number(i)));
    }
    QCOMPARE(memo->Text(), digits);
    for (int i = 0; i < 5; ++i) {
      memo->redo();
      QVERIFY2(LayoutIsFresh(memo), qPrintable(QString::number(i)));
    }
    QCOMPARE(memo->Text().size(), 600 + 1 + 2 - 3 - 2 + 2);
  }

  // An edit of the whole text sets its lines aside with it, and undo and
  // redo bring them back; lines kept at another width or in another font
  // are laid out again. Each row: keys, "narrow" and "font" standing for a
  // new width and a new font, and the text left; the layout after every
  // step is the one the text makes from scratch.
  void WholeTextEditsKeepTheirLines_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<bool>("restored");
    QTest::newRow("delete, undo, redo, undo") << "SelectAll Del Undo Redo Undo" << true;
    QTest::newRow("backspace, undo") << "SelectAll BS Undo" << true;
    QTest::newRow("cut, undo") << "SelectAll Cut Undo" << true;
    QTest::newRow("typing over it, undo, redo")
        << "SelectAll text:x text:y Ret text:z Undo Undo Undo Redo" << false;
    QTest::newRow("narrower while deleted") << "SelectAll Del narrow Undo" << true;
    QTest::newRow("narrower while undone") << "SelectAll text:q Undo narrow Redo Undo" << true;
    QTest::newRow("another font while deleted") << "SelectAll Del font Undo Redo Undo" << true;
  }
  void WholeTextEditsKeepTheirLines() {
    QFETCH(QString, keys);
    QFETCH(bool, restored);
    auto form = ShownForm();
    AnsiMemo *memo = form->Memo1;
    FitDigits(memo, 3);
    const QByteArray text = QByteArray("ab cd\r\n") + kDigits.repeated(40) + " ef";
    memo->SetBytes(std::string_view(text.constData(), text.size()));
    memo->setFocus(Qt::OtherFocusReason);
    // The width and the font the field lays out at now.
    std::int64_t width = memo->Layout().width();
    for (const QString &key : keys.split(u' ')) {
      if (key == u"narrow") {
        memo->resize(memo->width() - 20, memo->height());
        QApplication::processEvents();
        QVERIFY(memo->Layout().width() < width);
        width = memo->Layout().width();
      } else if (key == u"font") {
        QFont big = memo->font();
        big.setPixelSize(big.pixelSize() + 3);
        memo->setFont(big);
      } else {
        Press(memo, key);
      }
      QCOMPARE(memo->Layout().width(), width);
      QCOMPARE(memo->Layout().advances(), lettermill::ByteGlyphs(memo->font()).Advances());
      QVERIFY2(LayoutIsFresh(memo), qPrintable(key));
    }
    if (restored) {
      QCOMPARE(memo->Text(), text);
      QCOMPARE(memo->cursorPosition(), text.size());
    } else {
      QCOMPARE(memo->Text(), QByteArray("xy"));
    }
  }

  // A keystroke at the start of one long run of digits moves every wrap
  // behind it: the lines in view follow at once, the rest in idle time.
  void LongWordCatchesUpWhenIdle() {
    auto form = ShownForm();
    AnsiMemo *memo = FittedHolding(*form, QByteArray(100000, '7'));  // 10000 lines
    memo->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(memo, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClicks(memo, QStringLiteral("x"));
    QVERIFY(memo->Layout().Pending());
    QCOMPARE(VisualLines(memo).mid(0, 3),
             (QList<QByteArray>{"x777777777", "7777777777", "7777777777"}));
    QTRY_VERIFY(!memo->Layout().Pending());
    QVERIFY(LayoutIsFresh(memo));
    QCOMPARE(memo->FirstVisibleLine(), 0u);
  }

  // Bytes typed into a field full of runs re-wrap around the edit only,
  // and undo comes back to the same layout.
  void LayoutStaysFreshThroughEditsAndRuns() {
    auto form = ShownForm();
    AnsiMemo *memo = form->Memo1;
    FitDigits(memo, 3);
    memo->setFocus(Qt::OtherFocusReason);
    // Fills the field through the form itself, so the edits below work on text that came from real
    // output and not from SetBytes.
    for (int i = 0; i < 3; ++i) {
      form->Edit1->setText(QStringLiteral("Hi there, ") + QString(40, u'x'));
      form->Button2->click();
    }
    memo->setFocus(Qt::OtherFocusReason);
    memo->setCursorPosition(37);
    // The steps build on one another. The first Undo takes back the z and the second the two
    // Deletes, which Redo then removes again. The layout is checked after each entry, and the
    // entry is the failure message.
    for (const char *keys : {"text:a_b_c", "Ret", "BS", "C-Home", "Del", "Del", "text:z", "Undo",
                             "Undo", "Redo", "C-End", "text:__", "Undo"}) {
      for (const QString &key : QString::fromLatin1(keys).split(u' ')) Press(memo, key);
      QVERIFY2(LayoutIsFresh(memo), keys);
    }
  }
};

// The .moc include after this has to follow the class: it defines the meta-object through which Qt
// Test finds the slots, and the class exists only in this source.
LETTERMILL_TEST_MAIN(MemoFieldTest)
#include "memo_field_test.moc"
