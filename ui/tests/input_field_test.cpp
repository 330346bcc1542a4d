// The input field as the user meets it: keys, mouse, clipboard, drops,
// input methods, its menu, what it shows and what assistive tools see.

#include <QAccessible>
#include <QClipboard>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QtTest>
#include <climits>
#include <string>

#include "application.h"
#include "cp1251.h"
#include "fieldaccessible.h"
#include "form_fixture.h"

using lettermill::AnsiEdit;
using lettermill::testing::ShownForm;

namespace {

// Starts `edit` with `bytes`, the selection from `anchor` to `caret`.
void Start(AnsiEdit *edit, const QByteArray &bytes, int anchor, int caret) {
  // The length is passed explicitly, so bytes such as CR LF or 0x98 reach the field as they are.
  // The view points into `bytes`, which outlives the call.
  edit->SetBytes(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  // The length is signed: anchor 3 and caret 1 give setSelection(3, -2), a selection made
  // backwards with its caret at 1. Equal values give length 0, which just places the caret.
  edit->setSelection(anchor, caret - anchor);
}

// A key as the table writes it: "Ctrl+Left", "Backspace", or '"' and the
// text to type.
void Press(AnsiEdit *edit, const QString &key) {
  // The leading quote is what tells text from key names: "\"End" would type three letters, while
  // "End" presses the key. The quote itself is cut off before typing.
  if (key.startsWith(u'"')) {
    lettermill::testing::Type(edit, key.mid(1));
    return;
  }
  const QKeySequence sequence = QKeySequence::fromString(key, QKeySequence::PortableText);
  // A failed check returns from Press alone, before sequence[0] is read. The caller's loop goes on
  // to its next key, but the test is already marked as failed.
  QVERIFY2(sequence.count() == 1, qPrintable(key));
  const QKeyCombination combination = sequence[0];
  QTest::keyClick(edit, combination.key(), combination.keyboardModifiers());
}

// The x halfway between the two edges of the character at `pos`, so that a click there cannot fall
// on the boundary with its neighbour: edges at 10 and 18 give 14. Both `pos` and `pos + 1` must
// have an x, as the results are dereferenced directly.
int MidX(AnsiEdit *edit, int pos) {
  const auto left = edit->XOf(static_cast<std::size_t>(pos));
  const auto right = edit->XOf(static_cast<std::size_t>(pos + 1));
  return (*left + *right) / 2;
}

QPoint At(AnsiEdit *edit, int x) { return QPoint(x, edit->height() / 2); }

// `button` is the one that changed and `held` those down after the event, as Qt reports them. A
// left drag is therefore Left/Left for the press, NoButton/Left for the move and Left/NoButton for
// the release. sendEvent delivers at once, so the field has handled the event when this returns.
void SendMouse(AnsiEdit *edit, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held,
               int x) {
  const QPoint p = At(edit, x);
  QMouseEvent event(type, p, edit->mapToGlobal(p), button, held, Qt::NoModifier);
  QApplication::sendEvent(edit, &event);
}

// A field that takes assistive tools to listen, and records what it tells
// them.
class ListenedEdit : public AnsiEdit {
 public:
  // The type of each event told, caret and selection changes included, so this list can be longer
  // than the two below. Those grow together: positions[i] and texts[i] describe the same change.
  QList<QAccessible::Event> events;
  QList<int> positions;  // of the insertions and removals, in order
  QStringList texts;     // what they put in or took out

 protected:
  // Fixed to true, so what is recorded does not depend on a screen reader running on the test
  // machine.
  bool AssistiveToolsListen() const override { return true; }
  // Records the event and does not pass it on to the base class. The details are copied out during
  // the call and the event itself is not kept. The casts rely on the type: an insertion is told
  // with a QAccessibleTextInsertEvent, a removal with a QAccessibleTextRemoveEvent.
  void Tell(QAccessibleEvent *event) override {
    QCOMPARE(event->object(), this);
    events.append(event->type());
    if (event->type() == QAccessible::TextInserted) {
      auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
      positions.append(e->changePosition());
      texts.append(e->textInserted());
    } else if (event->type() == QAccessible::TextRemoved) {
      auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
      positions.append(e->changePosition());
      texts.append(e->textRemoved());
    }
  }
};

// The interface of a field whose text says it has more characters than
// an `int` can count, without holding them: the offsets it hands out stay
// within an `int`.
class HugeTextAccessible : public lettermill::FieldAccessible {
 public:
  HugeTextAccessible(AnsiEdit *edit, std::size_t size)
      : lettermill::FieldAccessible(edit, edit->Controller(), false), size_(size) {}
  std::size_t OffsetCount() const override { return size_; }
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint &) const override { return -1; }
  void scrollToSubstring(int, int) override {}

 private:
  std::size_t size_;
};

}  // namespace

class InputFieldTest : public QObject {
  Q_OBJECT

 private slots:
  // ShownForm comes first because focus takes effect only in an active window. The clipboard
  // outlives the window, so it is cleared here to keep one test's copy out of the next. clear()
  // without a mode leaves the X11 primary selection alone.
  void init() {
    form_ = ShownForm();
    edit_ = form_->Edit1;
    edit_->setFocus(Qt::ActiveWindowFocusReason);
    QApplication::clipboard()->clear();
  }
  void cleanup() { form_.reset(); }

  // Each row: the starting text and selection, the keys, and the text,
  // caret and anchor they leave.
  void Editing_data() {
    lettermill::testing::AddColumns<QByteArray, int, int, QStringList, QByteArray, int, int>(
        "start", "anchor", "caret", "keys", "text", "wantAnchor", "wantCaret");
    auto row = [](const char *name, const QByteArray &start, int anchor, int caret,
                  const QStringList &keys, const QByteArray &text, int wantAnchor, int wantCaret) {
      QTest::newRow(name) << start << anchor << caret << keys << text << wantAnchor << wantCaret;
    };
    row("typing into an empty field", "", 0, 0, {"\"ab"}, "ab", 2, 2);
    row("typing in the middle", "ad", 1, 1, {"\"bc"}, "abcd", 3, 3);
    row("typing replaces the selection", "hello", 1, 4, {"\"X"}, "hXo", 2, 2);
    row("typed Cyrillic is its byte", "", 0, 0, {u"\"\u0416\u0451"_qs}, "\xC6\xB8", 2, 2);
    row("typed unholdable becomes ?", "", 0, 0, {u"\"\u00E9\u20AD"_qs}, "??", 2, 2);
    row("Backspace", "abc", 3, 3, {"Backspace"}, "ab", 2, 2);
    row("Backspace at the start", "abc", 0, 0, {"Backspace"}, "abc", 0, 0);
    row("Backspace takes the selection", "abcd", 1, 3, {"Backspace"}, "ad", 1, 1);
    row("Delete", "abc", 0, 0, {"Del"}, "bc", 0, 0);
    row("Delete at the end", "abc", 3, 3, {"Del"}, "abc", 3, 3);
    row("Delete takes the selection", "abcd", 3, 1, {"Del"}, "ad", 1, 1);
    row("Ctrl+Backspace takes a word", "ab cd", 5, 5, {"Ctrl+Backspace"}, "ab ", 3, 3);
    row("Ctrl+Delete takes a word and its space", "ab cd", 0, 0, {"Ctrl+Del"}, "cd", 0, 0);
    row("Home", "abc", 2, 2, {"Home"}, "abc", 0, 0);
    row("End", "abc", 1, 1, {"End"}, "abc", 3, 3);
    row("Left and Right", "abc", 1, 1, {"Right", "Right", "Left"}, "abc", 2, 2);
    row("Left at the start stays", "abc", 0, 0, {"Left"}, "abc", 0, 0);
    row("Right with a selection goes to its end", "abcd", 3, 1, {"Right"}, "abcd", 3, 3);
    row("Left with a selection goes to its start", "abcd", 1, 3, {"Left"}, "abcd", 1, 1);
    row("Ctrl+Right over a word and punctuation", "ab, cd", 0, 0, {"Ctrl+Right", "Ctrl+Right"},
        "ab, cd", 4, 4);
    row("Ctrl+Left", "ab  cd", 6, 6, {"Ctrl+Left"}, "ab  cd", 4, 4);
    row("Ctrl+Left twice to the start", "ab  cd", 6, 6, {"Ctrl+Left", "Ctrl+Left"}, "ab  cd", 0, 0);
    row("Shift+Right selects", "abc", 0, 0, {"Shift+Right", "Shift+Right"}, "abc", 0, 2);
    row("Shift+Left shrinks it back", "abc", 0, 2, {"Shift+Left"}, "abc", 0, 1);
    row("Shift+End", "abc", 1, 1, {"Shift+End"}, "abc", 1, 3);
    row("Shift+Home", "abc", 2, 2, {"Shift+Home"}, "abc", 2, 0);
    row("Ctrl+Shift+Right selects a word", "ab cd", 0, 0, {"Ctrl+Shift+Right"}, "ab cd", 0, 3);
    row("Ctrl+A", "abc", 1, 1, {"Ctrl+A"}, "abc", 0, 3);
    row("undo takes back a run of typing", "ab", 2, 2, {"\"cd", "Ctrl+Z"}, "ab", 2, 2);
    row("a caret move ends the run", "ab", 2, 2, {"\"c", "Left", "\"d", "Ctrl+Z"}, "abc", 2, 2);
    row("undo brings the selection back", "hello", 1, 4, {"\"X", "Ctrl+Z"}, "hello", 1, 4);
    row("undo of Backspaces", "abcd", 4, 4, {"Backspace", "Backspace", "Ctrl+Z"}, "abcd", 4, 4);
    row("redo with Ctrl+Shift+Z", "ab", 2, 2, {"\"cd", "Ctrl+Z", "Ctrl+Shift+Z"}, "abcd", 4, 4);
    row("nothing to undo", "ab", 2, 2, {"Ctrl+Z"}, "ab", 2, 2);
    row("cut and paste", "abcd", 1, 3, {"Ctrl+X", "End", "Ctrl+V"}, "adbc", 4, 4);
    row("Shift+Delete cuts, Shift+Insert pastes", "abcd", 1, 3, {"Shift+Del", "Home", "Shift+Ins"},
        "bcad", 2, 2);
    row("Ctrl+Insert copies", "ab", 0, 2, {"Ctrl+Ins", "End", "Ctrl+V"}, "abab", 4, 4);
    row("paste replaces the selection", "abcd", 0, 1, {"Ctrl+C", "Shift+End", "Ctrl+V"}, "a", 1, 1);
    row("undo of a cut", "abcd", 1, 3, {"Ctrl+X", "Ctrl+Z"}, "abcd", 1, 3);
    // A line edit has no lines or pages to move by: these keys leave the
    // caret, and what is typed then goes in where it was.
    row("line and page keys stay", "abcd", 2, 2,
        {"Up", "Down", "PgUp", "PgDown", "Ctrl+Home", "Ctrl+End", "\"X"}, "abXcd", 3, 3);
    row("line and page keys select nothing", "abcd", 2, 2,
        {"Shift+Up", "Shift+PgDown", "Shift+Ctrl+Home", "Shift+Ctrl+End"}, "abcd", 2, 2);
    // A word delete over a selection moves the caret a word on first.
    row("Ctrl+Backspace over a selection takes the word start too", "012 3456", 7, 7,
        {"Shift+Left", "Shift+Left", "Ctrl+Backspace"}, "012 6", 4, 4);
    row("Ctrl+Delete over a selection takes the word end too", "alpha beta", 2, 2,
        {"Shift+Right", "Shift+Right", "Ctrl+Del"}, "albeta", 2, 2);
    // Deleting a selection and the typing right after it are one undo step,
    // which brings the selection back.
    row("undo of a deleted selection and the typing after it", "old text", 0, 0,
        {"Ctrl+A", "Del", "\"abc def ghi", "Ctrl+Z"}, "old text", 0, 8);
    row("the same after Backspace", "old text", 0, 0, {"Ctrl+A", "Backspace", "\"ab", "Ctrl+Z"},
        "old text", 0, 8);
    row("a caret move ends the joined step", "old text", 0, 0,
        {"Ctrl+A", "Del", "\"ab", "Left", "\"c", "Ctrl+Z"}, "ab", 1, 1);
    row("a paste and the typing after it stay two steps", "ab", 0, 2,
        {"Ctrl+C", "End", "Ctrl+V", "\"x", "Ctrl+Z"}, "abab", 4, 4);
    // Redo leaves the selection the next step began with.
    row("redo brings back the selection the next step replaced", "", 0, 0,
        {"\"one two", "Ctrl+A", "\"Z", "Ctrl+Z", "Ctrl+Z", "Ctrl+Shift+Z"}, "one two", 0, 7);
    row("undo of Deletes leaves the caret before the text", "abcdef", 3, 3,
        {"Home", "Del", "Del", "Ctrl+Z"}, "abcdef", 0, 0);
    row("undo of typing over a selection selects it again", "01 23 45", 3, 3,
        {"Ctrl+Shift+Right", "\"X", "Ctrl+Z"}, "01 23 45", 3, 6);
    row("Enter types nothing", "ab", 2, 2, {"Return", "Enter"}, "ab", 2, 2);
    row("Esc does nothing", "ab", 0, 2, {"Esc"}, "ab", 0, 2);
  }
  void Editing() {
    QFETCH(QByteArray, start);
    QFETCH(int, anchor);
    QFETCH(int, caret);
    QFETCH(QStringList, keys);
    QFETCH(QByteArray, text);
    QFETCH(int, wantAnchor);
    QFETCH(int, wantCaret);
    Start(edit_, start, anchor, caret);
    for (const QString &key : keys) Press(edit_, key);
    QCOMPARE(edit_->Text(), text);
    QCOMPARE(edit_->cursorPosition(), wantCaret);
    QCOMPARE(static_cast<int>(edit_->Model().anchor()), wantAnchor);
  }

  // A copy carries the characters and, as the output field's does, the
  // exact bytes, which a paste into either field prefers.
  void CopyPutsCharactersOnTheClipboard() {
    // Byte 0x98 has no character in Windows-1251 and is shown as U+0098. It is the byte that tests
    // whether a copy keeps the exact bytes beside the text.
    Start(edit_, "\xC6\xB8x\x98", 0, 4);
    QTest::keyClick(edit_, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), u"\u0416\u0451x\u0098"_qs);
    QCOMPARE(QApplication::clipboard()->mimeData()->data(AnsiEdit::kBytesMimeType),
             QByteArray("\xC6\xB8x\x98"));
    form_->Memo1->paste();
    QCOMPARE(form_->Memo1->Text(), QByteArray("\xC6\xB8x\x98"));
  }

  // Text from outside leaves its line breaks behind, whichever way it
  // enters.
  void LineBreaksStayOutside_data() {
    lettermill::testing::AddColumns<QString, QString, QByteArray>("way", "incoming", "text");
    for (const char *way : {"paste", "drop", "input method"}) {
      auto row = [way](const char *what, const QString &incoming, const QByteArray &text) {
        QTest::addRow("%s %s", way, what) << QString::fromLatin1(way) << incoming << text;
      };
      row("CR LF", "00410042\r\n00430044", "0041004200430044");
      row("lone LF", "ab\ncd\n", "abcd");
      row("lone CR", "\rab\rcd", "abcd");
      row("only line breaks", "\r\n\r\n", "");
      row("with Cyrillic", u"\u0416\r\n\u0451"_qs, "\xC6\xB8");
    }
  }
  void LineBreaksStayOutside() {
    QFETCH(QString, way);
    QFETCH(QString, incoming);
    QFETCH(QByteArray, text);
    Start(edit_, "", 0, 0);
    if (way == "paste") {
      QApplication::clipboard()->setText(incoming);
      edit_->paste();
    } else if (way == "drop") {
      QMimeData dropped;
      dropped.setText(incoming);
      QDropEvent drop(QPointF(4, 4), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
      static_cast<QObject *>(edit_)->event(&drop);
    } else {
      QInputMethodEvent commit;
      commit.setCommitString(incoming);
      QApplication::sendEvent(edit_, &commit);
    }
    QCOMPARE(edit_->Text(), text);
  }

  void DropPutsTextWhereItFallsAndSelectsIt() {
    Start(edit_, "abcd", 0, 0);
    QMimeData dropped;
    dropped.setText(QStringLiteral("XY"));
    // The x of position 2 lies between "b" and "c", so the text goes in there although the caret
    // was at 0.
    QDropEvent drop(QPointF(*edit_->XOf(2), 4), Qt::CopyAction, &dropped, Qt::LeftButton,
                    Qt::NoModifier);
    static_cast<QObject *>(edit_)->event(&drop);
    QCOMPARE(edit_->Text(), QByteArray("abXYcd"));
    QCOMPARE(edit_->selectedText(), QStringLiteral("XY"));
    QVERIFY(drop.isAccepted());
    // A single undo takes the whole drop back.
    edit_->undo();
    QCOMPARE(edit_->Text(), QByteArray("abcd"));
  }

  // On X11, selecting with the mouse or by keys sets the primary selection
  // (as the toolkit's line edit does: another program then pastes what
  // Shift+Right took), and the middle button pastes it where it is let
  // go; one that brings no text changes nothing. Runs on an X server (see
  // CMakeLists); skipped elsewhere.
  void PrimarySelection() {
    if (!QApplication::clipboard()->supportsSelection()) QSKIP("no primary selection here");
    QApplication::clipboard()->setText(QStringLiteral("before"), QClipboard::Selection);
    Start(edit_, QByteArray("pri \xCC\xE8\xF0 sel"), 4, 4);
    for (int i = 0; i < 3; ++i) Press(edit_, QStringLiteral("Shift+Right"));
    QCOMPARE(edit_->selectedText(), u"\u041C\u0438\u0440"_qs);
    QCOMPARE(QApplication::clipboard()->text(QClipboard::Selection), u"\u041C\u0438\u0440"_qs);

    Start(edit_, "abcdef", 0, 0);
    SendMouse(edit_, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, *edit_->XOf(1));
    SendMouse(edit_, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, *edit_->XOf(4));
    SendMouse(edit_, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, *edit_->XOf(4));
    QCOMPARE(QApplication::clipboard()->text(QClipboard::Selection), QStringLiteral("bcd"));

    QApplication::clipboard()->setText(QStringLiteral("X\r\nY"), QClipboard::Selection);
    const int x = *edit_->XOf(6);
    SendMouse(edit_, QEvent::MouseButtonPress, Qt::MiddleButton, Qt::MiddleButton, x);
    SendMouse(edit_, QEvent::MouseButtonRelease, Qt::MiddleButton, Qt::NoButton, x);
    QCOMPARE(edit_->Text(), QByteArray("abcdefXY"));
    QCOMPARE(edit_->cursorPosition(), 8);

    edit_->setSelection(0, 3);
    auto *nothing = new QMimeData;
    nothing->setData(QStringLiteral("image/png"), QByteArray("\x89PNG"));
    QApplication::clipboard()->setMimeData(nothing, QClipboard::Selection);
    SendMouse(edit_, QEvent::MouseButtonPress, Qt::MiddleButton, Qt::MiddleButton, x);
    SendMouse(edit_, QEvent::MouseButtonRelease, Qt::MiddleButton, Qt::NoButton, x);
    QCOMPARE(edit_->Text(), QByteArray("abcdefXY"));
    QCOMPARE(edit_->selectedText(), QStringLiteral("abc"));
  }

  // A plain drag out of the field offers a copy, as the toolkit's line
  // edit does: the source keeps its text wherever it is dropped. Needs a
  // drag of the platform's own (on an X server; skipped elsewhere).
  void PlainDragOutCopies() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("no drags here");
    Start(edit_, "abcd efgh", 0, 4);
    int offered = -1;
    // The drag runs a loop of its own; this looks at the drag, then ends it.
    QTimer look;
    look.setSingleShot(true);
    connect(&look, &QTimer::timeout, this, [&] {
      if (QDrag *drag = edit_->findChild<QDrag *>()) {
        offered = static_cast<int>(drag->defaultAction());
      }
      QDrag::cancel();
    });
    look.start(0);
    SendMouse(edit_, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, MidX(edit_, 1));
    SendMouse(edit_, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, MidX(edit_, 7));
    QCOMPARE(offered, static_cast<int>(Qt::CopyAction));
    QCOMPARE(edit_->Text(), QByteArray("abcd efgh"));
  }

  // Text dragged over the field shows where it would drop, and only while
  // it is over the field.
  void DragOverShowsADropCaret() {
    Start(edit_, "abcd", 0, 0);
    form_->Memo1->setFocus(Qt::OtherFocusReason);  // no caret of its own
    // This picture is compared twice: it must differ while the drag is over the field and match
    // again once it has left. A blinking caret could upset either comparison, which is why the
    // focus went to the other field.
    const QImage before = edit_->grab().toImage();
    QMimeData dragged;
    dragged.setText(QStringLiteral("XY"));
    const QPointF at(*edit_->XOf(2), 4);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject *>(edit_)->event(&enter);
    QVERIFY(enter.isAccepted());
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject *>(edit_)->event(&move);
    QVERIFY(move.isAccepted());
    QVERIFY(edit_->grab().toImage() != before);
    QDragLeaveEvent leave;
    static_cast<QObject *>(edit_)->event(&leave);
    QCOMPARE(edit_->grab().toImage(), before);
    QCOMPARE(edit_->Text(), QByteArray("abcd"));

    // What has no text is turned away.
    QMimeData image;
    image.setData(QStringLiteral("image/png"), QByteArray("\x89PNG"));
    QDragEnterEvent refused(at.toPoint(), Qt::CopyAction, &image, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject *>(edit_)->event(&refused);
    QVERIFY(!refused.isAccepted());
  }

  // The selection moves as dragging it within the field moves it. Each
  // row: text, selection, where it goes, and the text and selection then.
  void MoveSelection_data() {
    lettermill::testing::AddColumns<QByteArray, int, int, int, QByteArray, int>(
        "start", "anchor", "caret", "to", "text", "selectionStart");
    QTest::newRow("forward") << QByteArray("abcdef") << 0 << 2 << 5 << QByteArray("cdeabf") << 3;
    QTest::newRow("to the end") << QByteArray("abcdef") << 2 << 0 << 6 << QByteArray("cdefab") << 4;
    QTest::newRow("backward") << QByteArray("abcdef") << 3 << 5 << 1 << QByteArray("adebcf") << 1;
    QTest::newRow("to the start") << QByteArray("abcdef") << 4 << 6 << 0 << QByteArray("efabcd")
                                  << 0;
    QTest::newRow("onto itself") << QByteArray("abcdef") << 1 << 4 << 2 << QByteArray("abcdef")
                                 << 1;
    QTest::newRow("to its own end")
        << QByteArray("abcdef") << 1 << 4 << 4 << QByteArray("abcdef") << 1;
    // Bytes that could not come in from outside move as they are.
    QTest::newRow("line breaks move too")
        << QByteArray("a\r\nbc") << 0 << 3 << 5 << QByteArray("bca\r\n") << 2;
  }
  void MoveSelection() {
    QFETCH(QByteArray, start);
    QFETCH(int, anchor);
    QFETCH(int, caret);
    QFETCH(int, to);
    QFETCH(QByteArray, text);
    QFETCH(int, selectionStart);
    Start(edit_, start, anchor, caret);
    const int length = std::abs(caret - anchor);
    edit_->MoveSelection(static_cast<std::size_t>(to));
    QCOMPARE(edit_->Text(), text);
    QCOMPARE(edit_->selectionStart(), selectionStart);
    QCOMPARE(edit_->selectedText().size(), length);
    while (edit_->isUndoAvailable()) edit_->undo();
    QCOMPARE(edit_->Text(), start);
  }

  // A paste whose data does not come changes nothing, not even the
  // selection it would have replaced.
  void PasteOfNothingChangesNothing_data() {
    QTest::addColumn<QString>("clipboard");
    // "none" has no branch in the test: the clipboard stays as init left it, cleared.
    QTest::newRow("empty clipboard") << "none";
    QTest::newRow("no text format") << "image";
    QTest::newRow("empty text") << "empty";
  }
  void PasteOfNothingChangesNothing() {
    QFETCH(QString, clipboard);
    Start(edit_, "abcd", 1, 3);
    if (clipboard == "image") {
      auto *data = new QMimeData;
      data->setData(QStringLiteral("image/png"), QByteArray("\x89PNG"));
      QApplication::clipboard()->setMimeData(data);
    } else if (clipboard == "empty") {
      QApplication::clipboard()->setText(QString());
    }
    // Both shortcuts and the direct call run on the same text, so a change made by any one of them
    // shows in the checks below.
    QTest::keyClick(edit_, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(edit_, Qt::Key_Insert, Qt::ShiftModifier);
    edit_->paste();
    QCOMPARE(edit_->Text(), QByteArray("abcd"));
    QCOMPARE(edit_->selectedText(), QStringLiteral("bc"));
    // An empty undo step would also count as a change: the user's next Ctrl+Z would seem to do
    // nothing.
    QVERIFY(!edit_->isUndoAvailable());
  }

  void InputMethodCommitAndPreedit() {
    Start(edit_, "abef", 2, 2);
    const QRect caretBefore = edit_->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const QImage before = edit_->grab().toImage();

    // Composing shows the preedit at the caret but puts nothing in.
    QInputMethodEvent compose(QStringLiteral("cd"), {});
    QApplication::sendEvent(edit_, &compose);
    QCOMPARE(edit_->Text(), QByteArray("abef"));
    // The surrounding text leaves the preedit out, so the input method does not take its own
    // composition for text already in the field.
    QCOMPARE(edit_->inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("abef"));
    // The caret is drawn after the preedit, so its rectangle moves right although the text has not
    // grown.
    QVERIFY(edit_->inputMethodQuery(Qt::ImCursorRectangle).toRect().x() > caretBefore.x());
    QVERIFY(edit_->grab().toImage() != before);

    // The commit ends it.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("cd"));
    QApplication::sendEvent(edit_, &commit);
    QCOMPARE(edit_->Text(), QByteArray("abcdef"));
    QCOMPARE(edit_->cursorPosition(), 4);

    // A commit that replaces what is before the caret, as a compose or
    // dead key does, and is held in the code page.
    QInputMethodEvent replace;
    // The range is relative to the caret: from 4, start -1 and length 1 replace the "d" at 3. The
    // letter and its combining accent make one character, U+00E9, which the code page lacks, so
    // one "?" goes in. Converted separately they would have given "e?".
    replace.setCommitString(u"e\u0301"_qs, -1, 1);
    QApplication::sendEvent(edit_, &replace);
    QCOMPARE(edit_->Text(), QByteArray("abc?ef"));
    QVERIFY(edit_->isUndoAvailable());

    // Composing over a selection replaces it.
    edit_->selectAll();
    QInputMethodEvent over(QStringLiteral("z"), {});
    QApplication::sendEvent(edit_, &over);
    // The selection goes as soon as composing begins, before any commit. The text is empty here
    // because "z" is still only preedit.
    QCOMPARE(edit_->Text(), QByteArray());
    QInputMethodEvent done;
    done.setCommitString(QStringLiteral("z"));
    QApplication::sendEvent(edit_, &done);
    QCOMPARE(edit_->Text(), QByteArray("z"));
  }

  void InputMethodQueries() {
    QVERIFY(edit_->testAttribute(Qt::WA_InputMethodEnabled));
    Start(edit_, "hello world", 2, 7);
    QVERIFY(edit_->inputMethodQuery(Qt::ImEnabled).toBool());
    QCOMPARE(edit_->inputMethodQuery(Qt::ImCursorPosition).toInt(), 7);
    QCOMPARE(edit_->inputMethodQuery(Qt::ImAnchorPosition).toInt(), 2);
    QCOMPARE(edit_->inputMethodQuery(Qt::ImSurroundingText).toString(),
             QStringLiteral("hello world"));
    QCOMPARE(edit_->inputMethodQuery(Qt::ImCurrentSelection).toString(), QStringLiteral("llo w"));
    QCOMPARE(edit_->inputMethodQuery(Qt::ImFont).value<QFont>(), edit_->font());
    // An invalid QVariant tells the input method that the field sets no maximum length.
    QVERIFY(!edit_->inputMethodQuery(Qt::ImMaximumTextLength).isValid());
    const QRect caret = edit_->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    QCOMPARE(caret, edit_->CursorRect());
    QVERIFY(edit_->rect().contains(caret));

    // A long text shows the input method a stretch around the caret.
    const std::size_t reach = AnsiEdit::kSurroundingReach;
    const QByteArray big(4 * static_cast<int>(reach), 'x');
    // The caret stands in the middle of a text of 4 * reach bytes. The stretch shown takes `reach`
    // on either side, 2 * reach in all, and the cursor position counts from the start of that
    // stretch, which makes it `reach`.
    Start(edit_, big, 2 * reach, 2 * reach);
    QCOMPARE(edit_->inputMethodQuery(Qt::ImSurroundingText).toString().size(), 2 * reach);
    QCOMPARE(edit_->inputMethodQuery(Qt::ImCursorPosition).toInt(), static_cast<int>(reach));
    edit_->selectAll();
    // With everything selected, the selection handed over is cut to `reach` characters. The anchor
    // lies before the stretch around the caret and is reported as 0, not as a negative number.
    QCOMPARE(edit_->inputMethodQuery(Qt::ImCurrentSelection).toString().size(), reach);
    QCOMPARE(edit_->inputMethodQuery(Qt::ImAnchorPosition).toInt(), 0);
  }

  // A double click selects the run of one kind of byte under the pointer.
  void DoubleClickSelectsAWord_data() {
    lettermill::testing::AddColumns<int, QString>("at", "selected");
    QTest::newRow("a word") << 1 << "ab";
    QTest::newRow("punctuation") << 2 << ",";
    QTest::newRow("white space") << 3 << "  ";
    QTest::newRow("Cyrillic word") << 6 << u"\u0416\u0451"_qs;
  }
  void DoubleClickSelectsAWord() {
    QFETCH(int, at);
    QFETCH(QString, selected);
    Start(edit_, "ab,  \xC6\xB8", 0, 0);
    QTest::mouseDClick(edit_, Qt::LeftButton, {}, At(edit_, MidX(edit_, at)));
    QCOMPARE(edit_->selectedText(), selected);
  }

  void MouseDragSelects() {
    Start(edit_, "abcdef", 0, 0);
    SendMouse(edit_, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, *edit_->XOf(1));
    SendMouse(edit_, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, *edit_->XOf(4));
    SendMouse(edit_, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, *edit_->XOf(4));
    QCOMPARE(edit_->selectedText(), QStringLiteral("bcd"));
    QCOMPARE(edit_->cursorPosition(), 4);

    // A click places the caret and drops the selection.
    SendMouse(edit_, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, *edit_->XOf(5));
    SendMouse(edit_, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, *edit_->XOf(5));
    QVERIFY(!edit_->hasSelectedText());
    QCOMPARE(edit_->cursorPosition(), 5);
  }

  // Held beyond either edge, the mouse keeps selecting on, and stops with
  // the button let go.
  void DragBeyondTheEdgeScrolls_data() {
    lettermill::testing::AddBoolRows("right", {{"right", true}, {"left", false}});
  }
  void DragBeyondTheEdgeScrolls() {
    QFETCH(bool, right);
    const int size = 400;
    Start(edit_, QByteArray(size, 'm'), right ? 0 : size, right ? 0 : size);
    const int shown = static_cast<int>(edit_->PositionAt(right ? edit_->width() : 0));
    QVERIFY(right ? shown < size : shown > 0);
    const int pressAt = right ? *edit_->XOf(2) : *edit_->XOf(size - 2);
    const int anchor = right ? 2 : size - 2;
    const int outside = right ? edit_->width() + 30 : -30;
    SendMouse(edit_, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, pressAt);
    SendMouse(edit_, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, outside);
    if (right) {
      QTRY_VERIFY(edit_->cursorPosition() > shown + 20);
    } else {
      QTRY_VERIFY(edit_->cursorPosition() < shown - 20);
    }
    SendMouse(edit_, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, outside);
    const int stopped = edit_->cursorPosition();
    QCOMPARE(static_cast<int>(edit_->Model().anchor()), anchor);
    QTest::qWait(200);
    QCOMPARE(edit_->cursorPosition(), stopped);
    QVERIFY(edit_->rect().contains(edit_->CursorRect()));
  }

  void TripleClickSelectsAll() {
    Start(edit_, "ab cd", 0, 0);
    const QPoint p = At(edit_, MidX(edit_, 0));
    QTest::mouseDClick(edit_, Qt::LeftButton, {}, p);
    QCOMPARE(edit_->selectedText(), QStringLiteral("ab"));
    // A press at the same point soon after a double click counts as the third click and widens the
    // selection from the word to the whole text.
    QTest::mousePress(edit_, Qt::LeftButton, {}, p);
    QTest::mouseRelease(edit_, Qt::LeftButton, {}, p);
    QCOMPARE(edit_->selectedText(), QStringLiteral("ab cd"));
  }

  // Pasting over a large text again and again keeps the history within
  // its bound.
  void UndoMemoryIsBounded() {
    const QString big(4 << 20, u'5');
    QApplication::clipboard()->setText(big);
    Start(edit_, QByteArray(4 << 20, '4'), 0, 4 << 20);
    // Each round replaces 4 MiB, so keeping every replaced text would make the history grow by at
    // least that much a round. The bound is checked after each paste, not just at the end.
    for (int i = 0; i < 6; ++i) {
      edit_->selectAll();
      QTest::keyClick(edit_, Qt::Key_V, Qt::ControlModifier);
      QCOMPARE(edit_->Model().size(), std::size_t{4} << 20);
      QVERIFY2(edit_->Model().HistoryBytes() <= edit_->Model().HistoryLimit(),
               qPrintable(QString::number(edit_->Model().HistoryBytes())));
    }
    QCOMPARE(edit_->Text(), QByteArray(4 << 20, '5'));
    // Staying within the bound must not empty the history altogether: at least one step can still
    // be undone.
    QVERIFY(edit_->isUndoAvailable());
  }

  // A key typed over a large text drops old steps, whose texts the field
  // frees once idle rather than in the keystroke; undo still goes back.
  void DroppedTextsAreFreedWhenIdle() {
    QApplication::clipboard()->setText(QString(4 << 20, u'5'));
    Start(edit_, QByteArray(4 << 20, '4'), 0, 4 << 20);
    QTest::keyClick(edit_, Qt::Key_V, Qt::ControlModifier);
    edit_->selectAll();
    QTest::keyClick(edit_, Qt::Key_K);
    QCOMPARE(edit_->Text(), QByteArray("k"));
    QVERIFY(edit_->Model().DroppedBytes() >= std::size_t{4} << 20);
    QVERIFY(edit_->Model().HistoryBytes() <= edit_->Model().HistoryLimit());
    QTRY_COMPARE(edit_->Model().DroppedBytes(), std::size_t{0});
    QTest::keyClick(edit_, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(edit_->Text(), QByteArray(4 << 20, '5'));
  }

  // Typing at either end of a text far wider than the field keeps the
  // caret in view and the rest of the text intact.
  void LongTextScrollsToTheCaret() {
    const QByteArray big(1 << 20, 'w');
    Start(edit_, big, 1 << 20, 1 << 20);
    QVERIFY(edit_->rect().contains(edit_->CursorRect()));
    lettermill::testing::Type(edit_, QStringLiteral("x"));
    QVERIFY(edit_->rect().contains(edit_->CursorRect()));
    QTest::keyClick(edit_, Qt::Key_Home);
    QVERIFY(edit_->rect().contains(edit_->CursorRect()));
    QCOMPARE(edit_->PositionAt(0), std::size_t{0});
    lettermill::testing::Type(edit_, QStringLiteral("y"));
    QCOMPARE(edit_->Text(), "y" + big + "x");
    // At the end, the text ends at the field's right edge, caret shown.
    QTest::keyClick(edit_, Qt::Key_End);
    QTest::keyClick(edit_, Qt::Key_Backspace);
    QVERIFY(edit_->rect().contains(edit_->CursorRect()));
    // Backspace took the "x" away, leaving the "y" and 1 << 20 times "w". The right edge must show
    // exactly that last position, with no empty space scrolled in behind the text.
    QCOMPARE(edit_->PositionAt(edit_->width()), std::size_t(1 << 20) + 1);
  }

  // Past 2^31 and 2^32 characters every offset is clamped to INT_MAX, with
  // no overflow on the way (the sanitizers' build checks that).
  void OffsetsPastAnInt() {
    QCOMPARE(lettermill::OffsetToInt(std::size_t{1} << 31), INT_MAX);
    QCOMPARE(lettermill::OffsetToInt((std::size_t{1} << 32) + 5), INT_MAX);
    QCOMPARE(lettermill::OffsetToInt(7), 7);
    // Past 2^31 a plain cast gives a negative count, past 2^32 a small one.
    for (const std::size_t size : {std::size_t{3} << 30, std::size_t{5} << 30}) {
      Start(edit_, "abc", 0, 0);
      HugeTextAccessible huge(edit_, size);
      QCOMPARE(huge.characterCount(), INT_MAX);
      QCOMPARE(huge.text(0, INT_MAX), QStringLiteral("abc"));
      QCOMPARE(huge.text(-5, 2), QStringLiteral("ab"));
      int start = -2, end = -2;
      QCOMPARE(huge.textAtOffset(INT_MAX, QAccessible::CharBoundary, &start, &end), QString());
      QCOMPARE(start, 3);
      QCOMPARE(end, 3);
      QCOMPARE(huge.textAtOffset(INT_MAX, QAccessible::WordBoundary, &start, &end), QString());
      QCOMPARE(huge.textAtOffset(1, QAccessible::NoBoundary, &start, &end), QStringLiteral("abc"));
      huge.attributes(INT_MAX, &start, &end);
      QCOMPARE(start, 0);
      QCOMPARE(end, 3);
      huge.insertText(INT_MAX, QStringLiteral("d"));
      QCOMPARE(edit_->Text(), QByteArray("abcd"));
    }
  }

  void AccessibleText() {
    Start(edit_, "ab, cd", 0, 0);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(edit_);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QVERIFY(iface->state().editable);
    QVERIFY(iface->state().focusable);
    QVERIFY(!iface->state().multiLine);
    QCOMPARE(iface->text(QAccessible::Name), edit_->accessibleName());
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("ab, cd"));

    QAccessibleTextInterface *text = iface->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), 6);
    QCOMPARE(text->text(1, 4), QStringLiteral("b, "));
    text->setCursorPosition(3);
    QCOMPARE(edit_->cursorPosition(), 3);
    QCOMPARE(text->cursorPosition(), 3);
    QCOMPARE(text->selectionCount(), 0);
    text->addSelection(4, 6);
    QCOMPARE(edit_->selectedText(), QStringLiteral("cd"));
    int start = -2, end = -2;
    text->selection(0, &start, &end);
    QCOMPARE(start, 4);
    QCOMPARE(end, 6);
    text->removeSelection(0);
    QCOMPARE(text->selectionCount(), 0);

    struct Boundary {
      const char *what;
      int offset;
      QAccessible::TextBoundaryType type;
      int kind;  // 0 at, -1 before, 1 after
      QString text;
      int start, end;
    };
    const Boundary boundaries[] = {
        {"char at", 1, QAccessible::CharBoundary, 0, "b", 1, 2},
        {"char before", 1, QAccessible::CharBoundary, -1, "a", 0, 1},
        {"char after", 1, QAccessible::CharBoundary, 1, ",", 2, 3},
        {"word at", 5, QAccessible::WordBoundary, 0, "cd", 4, 6},
        // As the stock field: what lies between two words is one run.
        {"word before", 4, QAccessible::WordBoundary, -1, ", ", 2, 4},
        {"word after", 0, QAccessible::WordBoundary, 1, ", ", 2, 4},
        {"nothing after the last word", 5, QAccessible::WordBoundary, 1, "", -1, -1},
        {"line at", 2, QAccessible::LineBoundary, 0, "ab, cd", 0, 6},
        {"no line before", 2, QAccessible::LineBoundary, -1, "", -1, -1},
    };
    for (const Boundary &b : boundaries) {
      int s = -2, e = -2;
      const QString got = b.kind == 0  ? text->textAtOffset(b.offset, b.type, &s, &e)
                          : b.kind < 0 ? text->textBeforeOffset(b.offset, b.type, &s, &e)
                                       : text->textAfterOffset(b.offset, b.type, &s, &e);
      QVERIFY2(got == b.text && s == b.start && e == b.end,
               qPrintable(QStringLiteral("%1: \"%2\" %3-%4").arg(b.what, got).arg(s).arg(e)));
    }

    for (int i = 0; i < 6; ++i) {
      const QRect r = text->characterRect(i);
      QVERIFY(!r.isEmpty());
      QCOMPARE(text->offsetAtPoint(r.center()), i);
    }

    lettermill::testing::CheckAccessibleEdits(
        iface, [this] { return edit_->Text(); },
        {{2, lettermill::testing::AccessibleEdit::kInsert, u"\u0416\u00E9"_qs, "ab\xC6?, cd"},
         {0, 2, {}, "\xC6?, cd"},
         {4, 6, QStringLiteral("XY"), "\xC6?, XY"}});
    if (QTest::currentTestFailed()) return;
    QVERIFY(edit_->isUndoAvailable());
  }

  // While assistive tools listen, edits tell them what changed.
  void AccessibleEvents() {
    ListenedEdit edit;
    edit.show();
    edit.setFocus(Qt::ActiveWindowFocusReason);
    Start(&edit, "abc", 3, 3);
    // Showing, focusing and filling the field may already have told something. Clearing the three
    // lists together keeps them in step and leaves just what the keys below cause.
    edit.events.clear();
    edit.positions.clear();
    edit.texts.clear();
    lettermill::testing::Type(&edit, QStringLiteral("d"));
    QTest::keyClick(&edit, Qt::Key_Home);
    QTest::keyClick(&edit, Qt::Key_Delete);
    QTest::keyClick(&edit, Qt::Key_End, Qt::ShiftModifier);
    edit.undo();

    QVERIFY(edit.events.contains(QAccessible::TextCaretMoved));
    QVERIFY(edit.events.contains(QAccessible::TextSelectionChanged));
    // "d" put in at 3, "a" taken out at 0, and the undo puts "a" back.
    QCOMPARE(edit.positions, (QList<int>{3, 0, 0}));
    QCOMPARE(edit.texts, (QStringList{"d", "a", "a"}));
    // The undo takes back the Delete alone. Had it also reached the typed "d", there would be a
    // second removal.
    QCOMPARE(edit.events.count(QAccessible::TextInserted), 2);
    QCOMPARE(edit.events.count(QAccessible::TextRemoved), 1);
  }

  void LooksLikeALineEdit() {
    QCOMPARE(edit_->focusPolicy(), Qt::StrongFocus);
    QCOMPARE(edit_->cursor().shape(), Qt::IBeamCursor);
    QVERIFY(edit_->acceptDrops());
    QVERIFY(edit_->sizeHint().height() >= edit_->minimumSizeHint().height());
    QVERIFY(edit_->minimumSizeHint().height() > QFontMetrics(edit_->font()).height());
    QVERIFY(edit_->sizeHint().width() > edit_->minimumSizeHint().width());
  }

  // A new font is measured anew: the same text takes more room.
  void FontChangeRemeasures() {
    Start(edit_, "abc", 3, 3);
    // The difference of two x values cancels the margin and any scrolling, leaving the width of
    // "abc" alone.
    const int narrow = *edit_->XOf(3) - *edit_->XOf(0);
    QFont bigger = edit_->font();
    // This needs a font whose size is set in pixels; for one set in points pixelSize() is -1 and
    // doubling it gives no valid size.
    bigger.setPixelSize(bigger.pixelSize() * 2);
    edit_->setFont(bigger);
    const int wide = *edit_->XOf(3) - *edit_->XOf(0);
    // Glyph widths need not double exactly, so one and a half times is enough: from 20, a width of
    // 31 passes and 30 does not.
    QVERIFY2(wide > narrow * 3 / 2, qPrintable(QStringLiteral("%1 %2").arg(narrow).arg(wide)));
  }

 private:
  // Owns the window from init to cleanup.
  std::unique_ptr<TForm1> form_;
  // Points at the window's Edit1 without owning it. init sets it anew for each test, so it must
  // not be used after cleanup.
  AnsiEdit *edit_ = nullptr;
};

// The include after it brings in the moc output for this class. That is needed because the
// Q_OBJECT class is defined in a .cpp file, and it has to come after the class definition.
LETTERMILL_TEST_MAIN(InputFieldTest)
#include "input_field_test.moc"
