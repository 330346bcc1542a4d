// The output field as the runs and the user meet it: where results land,
// how lines end, and that every byte stays exactly what was put there.

#include <QClipboard>
#include <QMimeData>
#include <QtTest>

#include "application.h"
#include "byteglyphs.h"
#include "cp1251.h"
#include "form_fixture.h"
#include "memooutput.h"

using lettermill::testing::ShownForm;

namespace {

QByteArray AllBytesFrom1() {
  QByteArray bytes;
  for (int b = 1; b < 256; ++b) bytes.append(static_cast<char>(b));
  return bytes;
}

QString HexOf(const QByteArray &bytes) {
  QString hex;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    hex += QStringLiteral("%1").arg(b <= 127 ? b : b + 848, 4, 16, QChar(u'0')).toUpper();
  }
  return hex;
}

// Puts the caret at `position` of the output field, as a click would.
void PutCaret(lettermill::AnsiMemo *memo, int position) { memo->setCursorPosition(position); }

// The bytes of each visual line of the output field.
QList<QByteArray> VisualLines(const lettermill::AnsiMemo *memo) {
  const QByteArray text = memo->Text();
  const lettermill::text::WrapIndex &layout = memo->Layout();
  QList<QByteArray> lines;
  for (std::size_t i = 0; i < layout.LineCount(); ++i) {
    lines.append(text.mid(static_cast<qsizetype>(layout.LineStart(i)),
                          static_cast<qsizetype>(layout.LineEnd(i) - layout.LineStart(i))));
  }
  return lines;
}

}  // namespace

class OutputFieldTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row: what the user typed into the output field first, where the
  // caret then stands, and the runs (E: encode, D: decode) with their inputs.
  void Runs_data() {
    lettermill::testing::AddColumns<QString, int, QStringList, QByteArray>("typed", "caret", "runs",
                                                                           "text");
    auto row = [](const char *name, const QString &typed, int caret, const QStringList &runs,
                  const QByteArray &text) {
      QTest::newRow(name) << typed << caret << runs << text;
    };
    row("encode Hi", "", 0, {"E:Hi"}, "00480069\r\n");
    row("second run on the next line", "", 0, {"E:Hi", "E:Hi"}, "00480069\r\n00480069\r\n");
    row("empty input gives an empty line", "", 0, {"E:"}, "\r\n");
    row("empty decode too", "", 0, {"D:"}, "\r\n");
    row("text ending in a line break gets one more", "ab\n", 0, {"E:"}, "ab\r\n\r\n");
    row("result joins typed text at its end, not at the caret", "abc", 0, {"E:Hi"},
        "abc00480069\r\n");
    row("caret in the middle", "abc", 1, {"D:0041"}, "abcA\r\n");
    row("NUL leaves no trace", "", 0, {"D:0041000000420043"}, "ABC\r\n");
    row("only a NUL", "x", 0, {"D:0000"}, "x\r\n");
    row("Cyrillic", "", 0, {u"D:0048006904100411"_qs}, "Hi\xC0\xC1\r\n");
    row("lone CR stays a CR", "", 0, {"D:0041000D0042"}, "A\rB\r\n");
    row("lone LF stays an LF", "", 0, {"D:0041000A0042"}, "A\nB\r\n");
    row("CR LF from a decode is a line break", "", 0, {"D:000D000A"}, "\r\n\r\n");
    row("LF CR is two lone bytes", "", 0, {"D:000A000D"}, "\n\r\r\n");
    row("trailing CR before the line end", "", 0, {"D:000D"}, "\r\r\n");
  }
  void Runs() {
    QFETCH(QString, typed);
    QFETCH(int, caret);
    QFETCH(QStringList, runs);
    QFETCH(QByteArray, text);
    auto form = ShownForm();
    form->Memo1->setFocus(Qt::OtherFocusReason);
    for (const QChar c : typed) {
      if (c == u'\n') {
        QTest::keyClick(form->Memo1, Qt::Key_Return);
      } else {
        QTest::keyClicks(form->Memo1, QString(c));
      }
    }
    PutCaret(form->Memo1, caret);
    for (const QString &run : runs) {
      form->Edit1->setText(run.mid(2));
      (run.startsWith(u'E') ? form->Button2 : form->Button1)->click();
    }
    QCOMPARE(form->Memo1->Text(), text);
    // Like the platform's edit field, the caret ends behind the result.
    QCOMPARE(form->Memo1->cursorPosition(), form->Memo1->Text().size());
    QVERIFY(!form->Memo1->hasSelectedText());
  }

  void LoneCrAndLfShowDistinctlyFromLineBreaks() {
    auto form = ShownForm();
    form->Edit1->setText(QStringLiteral("0041000D0042000A0043"));
    form->Button1->click();
    // One line break only: the run's own line end, behind which the empty
    // last line waits.
    QCOMPARE(VisualLines(form->Memo1), (QList<QByteArray>{"A\rB\nC\r\n", ""}));
    QCOMPARE(form->Memo1->Layout().DrawnEnd(form->Memo1->Model().bytes(), 0), 5u);
    // Each lone byte shows as a glyph of its own, neither blank nor alike.
    const char16_t cr = lettermill::ByteGlyphs::Shown('\r');
    const char16_t lf = lettermill::ByteGlyphs::Shown('\n');
    QVERIFY(cr != lf);
    QVERIFY(!QChar(cr).isSpace() && !QChar(lf).isSpace());
  }

  void LongResultWrapsWithOneLineEnd() {
    auto form = ShownForm();
    form->Edit1->setText(QString(300, u'A'));
    form->Button2->click();
    const QList<QByteArray> lines = VisualLines(form->Memo1);
    QVERIFY(lines.size() > 2);
    QCOMPARE(lines.back(), QByteArray());
    const QByteArray text = form->Memo1->Text();
    QCOMPARE(text.size(), 1202);
    QCOMPARE(text.count("\r\n"), 1);
    QVERIFY(text.endsWith("\r\n"));
  }

  // Whatever the field holds, lines break behind spaces, and a word wider
  // than the field where it reaches the edge.
  void WordWrapHoldsAlways() {
    auto form = ShownForm();
    lettermill::AnsiMemo *memo = form->Memo1;
    QByteArray words;
    while (words.size() < 40000) words += "ab cdefg hi ";
    const QByteArray digits(40000, '7');
    memo->AppendAtEnd(std::string_view(words.constData(), words.size()));
    memo->AppendAtEnd("\r\n");
    memo->AppendAtEnd(std::string_view(digits.constData(), digits.size()));
    memo->FinishRun();

    const lettermill::text::WrapIndex &layout = memo->Layout();
    const lettermill::text::AdvanceTable &advances = layout.advances();
    const QList<QByteArray> lines = VisualLines(memo);
    QVERIFY(lines.size() > 100);
    QVERIFY(layout.width() > 0);
    qsizetype at = 0;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
      const QByteArray &line = lines[i];
      at += line.size();
      if (at <= words.size()) {
        // A word never shares its line with the wrap.
        QVERIFY2(line.endsWith(' '), line.constData());
        QVERIFY(!line.startsWith(' '));
      } else if (!line.endsWith("\r\n")) {
        // The digits fill each line, and the next one would not fit.
        const auto width = lettermill::text::WidthOf(advances, line.toStdString());
        QVERIFY(width <= layout.width());
        QVERIFY(width + advances['7'] > layout.width());
      }
    }
    QCOMPARE(memo->Text(), words + "\r\n" + digits);
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  }

  // Every byte 0x01-0xFF, each in a run of its own and all in one run.
  void EveryByteIsKept() {
    auto form = ShownForm();
    const QByteArray all = AllBytesFrom1();
    QByteArray expected;
    for (const char b : all) {
      form->Edit1->setText(HexOf(QByteArray(1, b)));
      form->Button1->click();
      expected += b;
      expected += "\r\n";
    }
    QCOMPARE(form->Memo1->Text(), expected);
    form->Edit1->setText(HexOf(all));
    form->Button1->click();
    expected += all + "\r\n";
    QCOMPARE(form->Memo1->Text(), expected);
  }

  void EveryByteSurvivesEditsLaterRunsCopyAndPaste() {
    auto form = ShownForm();
    const QByteArray all = AllBytesFrom1();
    form->Edit1->setText(HexOf(all));
    form->Button1->click();

    // The user types at the start and deletes one of the typed characters;
    // then another run.
    form->Memo1->setFocus(Qt::OtherFocusReason);
    PutCaret(form->Memo1, 0);
    QTest::keyClicks(form->Memo1, QStringLiteral("xyz"));
    QTest::keyClick(form->Memo1, Qt::Key_Backspace);
    form->Edit1->setText(QStringLiteral("Hi"));
    form->Button2->click();
    const QByteArray expected = "xy" + all + "\r\n00480069\r\n";
    QCOMPARE(form->Memo1->Text(), expected);

    // Copy gives exactly the field's characters and, privately, its bytes.
    form->Memo1->selectAll();
    form->Memo1->copy();
    const QMimeData *copied = QApplication::clipboard()->mimeData();
    QCOMPARE(copied->text(), lettermill::cp1251::Decode(expected.toStdString()));
    QCOMPARE(copied->data(lettermill::AnsiMemo::kBytesMimeType), expected);

    // Pasting it back, here or in a fresh field, gives the same bytes.
    auto other = ShownForm();
    other->Memo1->paste();
    QCOMPARE(other->Memo1->Text(), expected);

    // Pasted as plain text from elsewhere: CR LF and LF are line breaks,
    // a lone CR stays a CR.
    auto third = ShownForm();
    QApplication::clipboard()->setText(QStringLiteral("a\r\nb\nc\rd"));
    third->Memo1->paste();
    QCOMPARE(third->Memo1->Text(), QByteArray("a\r\nb\r\nc\rd"));
  }

  void CopyOfASelectionInsideTheResult() {
    auto form = ShownForm();
    form->Edit1->setText(QStringLiteral("00A0041000AD000D0041"));  // NBSP, A, soft hyphen, CR, A
    form->Button1->click();
    form->Memo1->Select(0, 5);
    form->Memo1->copy();
    QCOMPARE(QApplication::clipboard()->text(), u"\u00A0\u0410\u00AD\rA"_qs);
  }

  // A run is no edit of the user's: it clears the history, so that undo
  // takes back neither the run nor the typing before it.
  void RunClearsTheHistory() {
    auto form = ShownForm();
    lettermill::AnsiMemo *memo = form->Memo1;
    memo->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(memo, QStringLiteral("ab"));
    QVERIFY(memo->isUndoAvailable());
    form->Edit1->setText(QStringLiteral("Hi there"));
    form->Button2->click();
    const QByteArray after_run("ab00480069002000740068006500720065\r\n");
    QCOMPARE(memo->Text(), after_run);
    QVERIFY(!memo->isUndoAvailable());
    QVERIFY(!memo->isRedoAvailable());
    memo->undo();
    QCOMPARE(memo->Text(), after_run);
    QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(memo->Text(), after_run);

    // Typing after the run can be taken back, down to the run's result.
    memo->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(memo, QStringLiteral("c"));
    memo->undo();
    QCOMPARE(memo->Text(), after_run);
    memo->undo();
    QCOMPARE(memo->Text(), after_run);
    memo->redo();
    QCOMPARE(memo->Text(), after_run + "c");
    // An undone edit cannot be redone across a run either.
    memo->undo();
    form->Button2->click();
    QVERIFY(!memo->isRedoAvailable());
  }

  // A run cut short keeps what it had appended, without the line end.
  void EarlyEndKeepsAppendedPieces() {
    auto form = ShownForm();
    {
      lettermill::MemoOutput out(*form->Memo1);
      out.Append("A");
      out.Append(std::string_view("\0", 1));
      out.Append("B");
    }
    QCOMPARE(form->Memo1->Text(), QByteArray("AB"));
  }
};

LETTERMILL_TEST_MAIN(OutputFieldTest)
#include "output_field_test.moc"
