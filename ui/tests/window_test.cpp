// The window as laid out: place, size, captions, font, focus and keyboard.

#include <QAccessible>
#include <QFontMetrics>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTextCursor>
#include <QtTest>

#include "application.h"
#include "form_fixture.h"

using lettermill::testing::ShownForm;

namespace {

// One control as the form stores it: the object name that findChild looks up, and its rectangle in
// the units of a 13 pixel text height, before any scaling.
struct StoredControl {
  const char *name;
  QRect rect;
};
// These are inputs to TForm1::ScaledRect, not final positions. They equal the geometry on screen
// only where the form's font has a text height of 13.
const StoredControl kStoredControls[] = {
    {"Edit1", QRect(8, 8, 521, 21)},
    {"Memo1", QRect(8, 64, 521, 153)},
    {"Button1", QRect(8, 32, 137, 25)},
    {"Button2", QRect(160, 32, 137, 25)},
};

// The height of the text "0" in `font`, which the layout follows.
int TextHeight(const QFont &font) {
  // Measured from the font the form really got, so the expected geometry follows whatever font the
  // machine resolves instead of a fixed number.
  return QFontMetrics(font).size(Qt::TextSingleLine, QStringLiteral("0")).height();
}

// An unset or empty variable means 96. A value that is no number turns into 0 and so fails the dpi
// comparison in Resolution.
int ExpectedDpi() {
  const QByteArray dpi = qgetenv("LETTERMILL_EXPECT_DPI");
  return dpi.isEmpty() ? 96 : dpi.toInt();
}

}  // namespace

// Each test that needs a window builds its own through ShownForm, so text, focus and undo history
// never carry over from one to the next. The clipboard belongs to the whole process, so a test
// that pastes has to fill it first.
class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void PlaceSizeAndCaptions() {
    auto form = ShownForm();
    QCOMPARE(form->frameGeometry().topLeft(), QPoint(192, 114));
    QCOMPARE(form->frameGeometry().size(), QSize(543, 262));
    QCOMPARE(form->windowTitle(), QStringLiteral("Lettermill - https://lettermill.example.org"));
    QCOMPARE(form->Button1->text(), QStringLiteral("unicod HEX -> text"));
    QCOMPARE(form->Button2->text(), QStringLiteral("text -> HEX unicod"));
    QVERIFY(form->Edit1->text().isEmpty());
    QVERIFY(form->Memo1->Text().isEmpty());
    QVERIFY(!form->windowIcon().isNull());
    // actualSize may answer with less than was asked for but never with more, so an icon holding
    // only smaller images would fail here.
    QCOMPARE(form->windowIcon().actualSize(QSize(32, 32)), QSize(32, 32));
  }

  // The expected rectangles come from TForm1::ScaledRect itself, so this checks that the layout
  // applies it to the right stored values. The arithmetic is checked on its own by the ScaledRect
  // rows.
  void ControlsAtTheirStoredPlaces() {
    auto form = ShownForm();
    const int textHeight = TextHeight(form->font());
    for (const StoredControl &c : kStoredControls) {
      auto *control = form->findChild<QWidget *>(c.name);
      // A missing name gives null. The macro then leaves the test and reports the name, before the
      // pointer is used below.
      QVERIFY2(control, c.name);
      QRect want = TForm1::ScaledRect(c.rect, textHeight);
      // At text height 13 this gives 21, the stored height. At 20 it gives 28, while scaling the
      // edges would give 33 (8 -> 12, 29 -> 45), so the height has to be replaced after scaling.
      if (control == form->Edit1) want.setHeight(textHeight + 8);  // follows its font
      QCOMPARE(control->geometry(), want);
      QCOMPARE(control->font(), form->font());
    }
  }

  // The layout's edges follow the font's text height over the 13 pixels the
  // form was made for; at 13 the stored rectangles stand unchanged.
  void ScaledRect_data() {
    QTest::addColumn<QRect>("stored");
    QTest::addColumn<int>("textHeight");
    QTest::addColumn<QRect>("scaled");
    QTest::newRow("13 leaves it") << QRect(8, 64, 521, 153) << 13 << QRect(8, 64, 521, 153);
    // 8*14/13 = 8.6 -> 9, 529*14/13 = 569.7 -> 570, 64*14/13 = 68.9 -> 69,
    // 217*14/13 = 233.7 -> 234.
    QTest::newRow("14 grows edges") << QRect(8, 64, 521, 153) << 14 << QRect(9, 69, 561, 165);
    // Edges round on their own, so a width can change by a pixel more or
    // less than the width alone would: 160*20/13 = 246.2 -> 246,
    // 297*20/13 = 456.9 -> 457.
    QTest::newRow("20 rounds each edge")
        << QRect(160, 32, 137, 25) << 20 << QRect(246, 49, 211, 39);
    // 8*12/13 = 7.4 -> 7 and 145*12/13 = 133.8 -> 134 give the width 127; 32*12/13 = 29.5 -> 30
    // and 57*12/13 = 52.6 -> 53 give the height 23.
    QTest::newRow("12 shrinks") << QRect(8, 32, 137, 25) << 12 << QRect(7, 30, 127, 23);
  }
  void ScaledRect() {
    QFETCH(QRect, stored);
    QFETCH(int, textHeight);
    QFETCH(QRect, scaled);
    QCOMPARE(TForm1::ScaledRect(stored, textHeight), scaled);
  }

  // Run once at 96 dpi and once with QT_FONT_DPI=144 (see CMakeLists).
  void Resolution() {
    auto form = ShownForm();
    const int dpi = ExpectedDpi();
    // Checked first: if the dpi setting did not reach the toolkit, the failure shows here and not
    // as a puzzling font size below.
    QCOMPARE(form->logicalDpiY(), dpi);
    // Adding 48, half of 96, rounds to the nearest pixel: at 144 dpi, (1584 + 48) / 96 = 17 for an
    // exact 16.5.
    const int fontPixels = dpi == 96 ? 11 : (11 * dpi + 48) / 96;
    QCOMPARE(form->font().pixelSize(), fontPixels);
    QCOMPARE(form->font().styleHint(), QFont::SansSerif);
    const int textHeight = TextHeight(form->font());
    // At a text height of 13 ScaledRect changes nothing, so the geometry check below would pass
    // without any scaling having taken place.
    if (dpi != 96) QVERIFY(textHeight > 13);
    QCOMPARE(form->Button2->geometry(), TForm1::ScaledRect(QRect(160, 32, 137, 25), textHeight));
    QCOMPARE(form->Edit1->height(), textHeight + 8);
    // The window keeps its stored size whatever the font.
    QCOMPARE(form->frameGeometry().size(), QSize(543, 262));
  }

  // The controls have fixed places: a larger window only adds empty space, and a smaller one
  // scrolls over them.
  void ResizingKeepsControlsAndScrolls() {
    auto form = ShownForm();
    const QRect memo = form->Memo1->geometry();
    form->resize(900, 700);
    // Lets layout work that was posted by the resize finish before geometry and scroll bars are
    // read.
    QApplication::processEvents();
    QCOMPARE(form->Memo1->geometry(), memo);
    QVERIFY(!form->horizontalScrollBar()->isVisible());
    form->resize(300, 120);
    QApplication::processEvents();
    QCOMPARE(form->Memo1->geometry(), memo);
    QVERIFY(form->horizontalScrollBar()->isVisible());
    QVERIFY(form->verticalScrollBar()->isVisible());
    // Scrolled fully to the right, the content's right edge meets the viewport's, so no part of it
    // is out of reach and no empty strip follows it.
    QCOMPARE(form->horizontalScrollBar()->maximum(),
             form->widget()->minimumWidth() - form->viewport()->width());
  }

  void TabOrderAndAccessibleNames() {
    auto form = ShownForm();
    QCOMPARE(QApplication::focusWidget(), form->Edit1);
    // Edit1 stands at both ends so that the last Tab has to wrap around. The loop compares with
    // the entry after the current one, which makes four presses for five entries.
    const QList<QWidget *> order = {form->Edit1, form->Memo1, form->Button1, form->Button2,
                                    form->Edit1};
    for (qsizetype i = 0; i + 1 < order.size(); ++i) {
      // Sent to whichever widget has the focus at that moment, as a real key press would be, so
      // the first wrong step fails at once.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), order[i + 1]);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), form->Button2);
    QVERIFY(form->Memo1->Text().isEmpty());  // Tab never typed into the output

    for (QWidget *w :
         {static_cast<QWidget *>(form->Edit1), static_cast<QWidget *>(form->Memo1),
          static_cast<QWidget *>(form->Button1), static_cast<QWidget *>(form->Button2)}) {
      QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
    }
  }

  void NoAccessKeys() {
    auto form = ShownForm();
    // An ampersand in a button's text would give it an Alt shortcut, so both the text and the
    // resulting shortcut are checked.
    for (QPushButton *b : {form->Button1, form->Button2}) {
      QVERIFY(!b->text().contains(u'&'));
      QVERIFY(b->shortcut().isEmpty());
    }
    form->Edit1->setText(QStringLiteral("Hi"));
    // U and T are the first letters of the two captions. Either button, if pressed, would add at
    // least a line end to the output, so an empty output shows that neither ran.
    QTest::keyClick(form->Edit1, Qt::Key_U, Qt::AltModifier);
    QTest::keyClick(form->Edit1, Qt::Key_T, Qt::AltModifier);
    QVERIFY(form->Memo1->Text().isEmpty());
  }

  void Keyboard() {
    auto form = ShownForm();
    form->Edit1->setText(QStringLiteral("Hi"));

    // Enter in the input field presses nothing, Esc does nothing.
    QTest::keyClick(form->Edit1, Qt::Key_Return);
    // Key_Return is the main key and Key_Enter the one on the keypad. They are separate codes, so
    // both are tried.
    QTest::keyClick(form->Edit1, Qt::Key_Enter);
    QTest::keyClick(form->Edit1, Qt::Key_Escape);
    QCOMPARE(form->Memo1->Text(), QByteArray());
    QVERIFY(form->isVisible());

    // Enter and Space on a focused button press it.
    form->Button2->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->Button2, Qt::Key_Return);
    QCOMPARE(form->Memo1->Text(), QByteArray("00480069\r\n"));
    QTest::keyClick(form->Button2, Qt::Key_Space);
    QCOMPARE(form->Memo1->Text(), QByteArray("00480069\r\n00480069\r\n"));
    QTest::keyClick(form->Button2, Qt::Key_Escape);
    QCOMPARE(QApplication::focusWidget(), form->Button2);

    // Enter in the output field starts a new line; so does Shift+Enter.
    form->Memo1->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->Memo1, Qt::Key_Return);
    QTest::keyClick(form->Memo1, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(form->Memo1, QStringLiteral("x"));
    // The runs left the caret behind their result, so the two new lines and the x land at the end.
    // It also shows that focus arriving by Tab does not select the output, since the first Return
    // would then have replaced it.
    QCOMPARE(form->Memo1->Text(), QByteArray("00480069\r\n00480069\r\n\r\n\r\nx"));
  }

  void ClickedButtonKeepsFocusAndRunsAgain() {
    auto form = ShownForm();
    form->Edit1->setText(QStringLiteral("0041"));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), form->Button1);
    QCOMPARE(form->Memo1->Text(), QByteArray("A\r\n"));
    // Changing the text from code leaves the focus on the button, so the Space below runs it again
    // with the new input.
    form->Edit1->setText(QStringLiteral("0042"));
    QTest::keyClick(form->Button1, Qt::Key_Space);
    QCOMPARE(form->Memo1->Text(), QByteArray("A\r\nB\r\n"));
    // The run never touches the input field.
    QCOMPARE(form->Edit1->text(), QStringLiteral("0042"));
  }

  // How the focus arrives decides what is selected. The focus is therefore moved to the output
  // field before each case, so that the key or the click is what brings it back.
  void AutoSelect() {
    auto form = ShownForm();
    form->Edit1->setText(QStringLiteral("abc"));
    form->Memo1->setFocus(Qt::OtherFocusReason);

    QTest::keyClick(form->Memo1, Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), form->Edit1);
    QCOMPARE(form->Edit1->selectedText(), QStringLiteral("abc"));

    // A left click puts the caret and selects nothing.
    form->Memo1->setFocus(Qt::OtherFocusReason);
    QTest::mouseClick(form->Edit1, Qt::LeftButton, {}, QPoint(4, form->Edit1->height() / 2));
    QCOMPARE(QApplication::focusWidget(), form->Edit1);
    QVERIFY(form->Edit1->selectedText().isEmpty());

    // A right click, which opens the context menu, selects everything.
    form->Memo1->setFocus(Qt::OtherFocusReason);
    QTest::mousePress(form->Edit1, Qt::RightButton, {}, QPoint(4, form->Edit1->height() / 2));
    QCOMPARE(QApplication::focusWidget(), form->Edit1);
    QCOMPARE(form->Edit1->selectedText(), QStringLiteral("abc"));
    // Released only after the checks: the selection has to be there from the press on.
    QTest::mouseRelease(form->Edit1, Qt::RightButton, {}, QPoint(4, form->Edit1->height() / 2));
  }

  // The output field's selection stays, but shows only while it has the
  // focus: unfocused, it paints exactly as with nothing selected.
  void OutputSelectionHiddenWithoutFocus() {
    auto form = ShownForm();
    form->Edit1->setText(QStringLiteral("0041004200430044"));
    form->Button1->click();
    form->Memo1->setFocus(Qt::OtherFocusReason);
    form->Memo1->selectAll();
    // Only the viewport is grabbed, so a frame drawn differently with the focus cannot affect the
    // comparison.
    const QImage focused = form->Memo1->viewport()->grab().toImage();
    form->Edit1->setFocus(Qt::OtherFocusReason);
    QVERIFY(form->Memo1->hasSelectedText());
    const QImage unfocused = form->Memo1->viewport()->grab().toImage();
    // Putting the caret where it already stands drops the selection and changes nothing else,
    // which leaves the selection as the only difference between the last two pictures.
    form->Memo1->setCursorPosition(form->Memo1->cursorPosition());
    const QImage plain = form->Memo1->viewport()->grab().toImage();
    // Guards the comparison below, which would also hold if every grab came out the same, for
    // instance blank.
    QVERIFY(focused != plain);
    QCOMPARE(unfocused, plain);
  }

  void InputHasNoLengthLimit() {
    auto form = ShownForm();
    // 3 << 20 is 3145728 characters, far above the 32767 at which a stock QLineEdit cuts its text
    // by default.
    const QString big(3 << 20, u'7');
    QApplication::clipboard()->setText(big);
    form->Edit1->setFocus(Qt::OtherFocusReason);
    form->Edit1->paste();
    QCOMPARE(form->Edit1->text().size(), big.size());
    // text() counts characters and Text() bytes. They agree here because each '7' takes one byte
    // in the code page.
    QCOMPARE(form->Edit1->Text().size(), big.size());
  }

  void TypedAndPastedTextIsHeldInTheCodePage() {
    auto form = ShownForm();
    form->Edit1->setFocus(Qt::OtherFocusReason);
    lettermill::testing::Type(form->Edit1, u"\u0416\u00E9x"_qs);
    QCOMPARE(form->Edit1->text(), u"\u0416?x"_qs);
    QApplication::clipboard()->setText(u"\U0001F600\u0451"_qs);
    form->Edit1->paste();
    QCOMPARE(form->Edit1->text(), u"\u0416?x?\u0451"_qs);
    // U+0416 is 0xC6 and U+0451 is 0xB8 in code page 1251. U+00E9 has no place there and becomes
    // '?'; so does U+1F600, which is one '?' although it takes two UTF-16 units.
    QCOMPARE(form->Edit1->Text(), QByteArray("\xC6?x?\xB8"));

    form->Memo1->setFocus(Qt::OtherFocusReason);
    lettermill::testing::Type(form->Memo1, u"\u00E9\u0416"_qs);
    // The clipboard still holds the text pasted into the input field above, so the same '?' and
    // 0xB8 are expected here.
    form->Memo1->paste();
    QCOMPARE(form->Memo1->Text(), QByteArray("?\xC6?\xB8"));
  }

  // Text is turned before it enters, so the field's undo history survives
  // a character the code page cannot hold, by every way in.
  void InputKeepsUndoThroughUnholdableText() {
    auto form = ShownForm();
    lettermill::AnsiEdit *edit = form->Edit1;
    edit->setText(QStringLiteral("start"));
    edit->setFocus(Qt::OtherFocusReason);
    // Leaves the caret behind "start" with nothing selected, so that what follows is added to the
    // text and does not replace it.
    edit->end(false);

    lettermill::testing::Type(edit, u"\u00E9"_qs);
    QCOMPARE(edit->text(), QStringLiteral("start?"));
    QVERIFY(edit->isUndoAvailable());
    // One step must take the '?' away entirely. Had the character been swapped after it entered,
    // undo could bring back the one that was typed.
    edit->undo();
    QCOMPARE(edit->text(), QStringLiteral("start"));

    QApplication::clipboard()->setText(u"a\u00E9"_qs);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit->text(), QStringLiteral("starta?"));
    QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
    QCOMPARE(edit->text(), QStringLiteral("starta?a?"));
    QVERIFY(edit->isUndoAvailable());
    // Each paste is a step of its own.
    edit->undo();
    QCOMPARE(edit->text(), QStringLiteral("starta?"));
    edit->undo();
    QCOMPARE(edit->text(), QStringLiteral("start"));

    // The context menu's Paste.
    QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, QPoint(4, 4),
                                edit->mapToGlobal(QPoint(4, 4)));
    // Returns with the menu still open, which the lookup of the active popup relies on. A handler
    // that waited for the menu to close would block the test here.
    QApplication::sendEvent(edit, &menuEvent);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QAction *paste = nullptr;
    for (QAction *action : menu->actions()) {
      // Compared by prefix because the entry's text can carry its key sequence behind the caption,
      // and through translate so that it matches in any language.
      if (action->text().startsWith(QCoreApplication::translate("QLineEdit", "&Paste")))
        paste = action;
    }
    QVERIFY(paste);
    paste->trigger();
    // Triggering the action from code does not close the menu, which would otherwise stay the
    // active popup.
    menu->close();
    QCOMPARE(edit->text(), QStringLiteral("starta?"));
    QVERIFY(edit->isUndoAvailable());

    // A drop.
    QMimeData dropped;
    dropped.setText(u"\U0001F600!"_qs);
    // The event only points to the data, so `dropped` has to outlive the delivery. That goes
    // through QObject because event() is public there but protected in QWidget; being virtual, it
    // still reaches the field's own handler.
    QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    // Straight to the widget: the application delivers drops only within a
    // drag it has seen begin.
    static_cast<QObject *>(edit)->event(&drop);
    // Where the text lands depends on the drop point, so only its presence is checked. The next
    // line makes sure that no half of the surrogate pair was left behind.
    QVERIFY(edit->text().contains(QStringLiteral("?!")));
    QVERIFY(!edit->text().contains(QChar(0xD83D)));
    QVERIFY(edit->isUndoAvailable());
  }

  void ApplicationTitle_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/usr/bin/lettermill"
                           << "lettermill";
    QTest::newRow("first letter kept, rest lowered") << "/opt/LetterMILL"
                                                     << "Lettermill";
    QTest::newRow("lower first letter stays lower") << "/opt/lETTER"
                                                    << "letter";
    // The first full stop counts, not the last: cutting only the extension would leave
    // "Project1.tar".
    QTest::newRow("cut at first full stop") << "/x/Project1.tar.exe"
                                            << "Project1";
    QTest::newRow("no folder") << "ABC.exe"
                               << "Abc";
    // Lowering applies to letters beyond ASCII as well.
    QTest::newRow("Cyrillic") << u"/x/\u041F\u0420\u041E\u0413"_qs
                              << u"\u041F\u0440\u043E\u0433"_qs;
    // The first full stop is the first character, so nothing is left in front of it and the title
    // is empty.
    QTest::newRow("hidden file") << "/x/.profile"
                                 << "";
  }
  void ApplicationTitle() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(lettermill::Application::TitleFromProgramFile(path), title);
  }

  void TitleStaysOutOfTheCaption() {
    auto form = ShownForm();
    QVERIFY(!form->windowTitle().contains(QStringLiteral("window_test")));
    // The cast holds only because the test's main creates a lettermill::Application. The expected
    // title is the test program's own file name, so renaming the program means changing it here
    // and in the check above.
    QCOMPARE(static_cast<lettermill::Application *>(qApp)->Title(), QStringLiteral("window_test"));
  }

  // Closing asks nothing, and the window is the one whose closing quits;
  // the real exit code is checked end to end on an X server.
  void ClosingAsksNothing() {
    auto form = ShownForm();
    // Text in both fields gives the window something to lose, the case in which a program might
    // ask before closing.
    form->Edit1->setText(QStringLiteral("Hi"));
    form->Button2->click();
    QVERIFY(QApplication::quitOnLastWindowClosed());
    QVERIFY(form->testAttribute(Qt::WA_QuitOnClose));
    // close() returns false when the window refuses the close event, so a true result shows that
    // nothing held it back.
    QVERIFY(form->close());
    QVERIFY(!form->isVisible());
  }
};

LETTERMILL_TEST_MAIN(WindowTest)
#include "window_test.moc"
