// Pasted text made into a field's bytes piece by piece, against the field's
// own way with text that is already characters (FieldClipboard::Entering
// of the text decoded whole): the two must never differ, however the text
// is cut into pieces.

#include <QApplication>
#include <QWidget>
#include <QtTest>
#include <random>
#include <string>
#include <vector>

#include "enteringtext.h"
#include "fieldclipboard.h"
#include "mixed_runs.h"
#include "text_model.h"

using lettermill::EnteringText;
using lettermill::FieldClipboard;
using Encoding = EnteringText::Encoding;

namespace {

// The field's way: the whole text as characters, then Entering().
QByteArray TheFieldsWay(Encoding encoding, bool multi_line, const QByteArray &data) {
  // Made on the first call, when main() already has its QApplication; a widget at namespace scope
  // would be constructed before it.
  static QWidget widget;
  static const lettermill::text::TextModel model;
  const FieldClipboard clipboard(&widget, model, multi_line);
  // The decoder sees all the bytes at once, so no character is ever split here. It turns malformed
  // UTF-8 into U+FFFD, which the code page lacks and which therefore ends up as a question mark.
  return clipboard.Entering(encoding == Encoding::kLatin1 ? QString::fromLatin1(data)
                                                          : QString::fromUtf8(data));
}

// What came out, as one stretch: the field's text takes its storage as it
// is, so the bytes must not lie on both sides of a gap.
QByteArray BytesOf(const lettermill::text::GapBuffer &out) {
  const auto [front, back] = out.Spans();
  // Returned instead of the bytes so that the comparison fails with a readable reason.
  if (!back.empty()) return "(bytes on both sides of a gap)";
  return QByteArray(front.data(), static_cast<qsizetype>(front.size()));
}

// `data` given in pieces that end at `cuts`.
QByteArray InPieces(Encoding encoding, bool multi_line, const QByteArray &data,
                    const std::vector<qsizetype> &cuts) {
  EnteringText entering(encoding, multi_line);
  qsizetype from = 0;
  for (qsizetype cut : cuts) {
    // The cuts must ascend and lie within the data. A cut equal to the one before it gives an
    // empty piece, which must change nothing.
    entering.Append(
        std::string_view(data.constData() + from, static_cast<std::size_t>(cut - from)));
    from = cut;
  }
  // The rest behind the last cut: "abc" with the cut {1} goes in as "a" and "bc", and with no cuts
  // at all the whole text is this one piece.
  entering.Append(
      std::string_view(data.constData() + from, static_cast<std::size_t>(data.size() - from)));
  return BytesOf(std::move(entering).Finish());
}

}  // namespace

// The table ties both ways of making the bytes to written-out results; the Latin-1, random and
// large texts then take TheFieldsWay as their only reference.
class EnteringTextTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row holds the input and two results: a one-line field drops CR and LF, while a field of
  // many lines turns a lone LF into CR LF and keeps a lone CR.
  void AsTheFieldMakesIt_data() {
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QByteArray>("one_line");
    QTest::addColumn<QByteArray>("lines");
    const auto row = [](const char *name, QByteArray in, QByteArray one, QByteArray lines) {
      QTest::newRow(name) << in << one << lines;
    };
    row("ASCII", "Hello, world", "Hello, world", "Hello, world");
    // 41 bytes are two whole steps of sixteen and nine bytes over, so both the steps and the
    // remainder are used.
    row("ASCII past a step of sixteen", QByteArray(40, 'x') + "y", QByteArray(40, 'x') + "y",
        QByteArray(40, 'x') + "y");
    row("Cyrillic letters", "\xD0\x9F\xD1\x80\xD0\xB8", "\xCF\xF0\xE8", "\xCF\xF0\xE8");
    // U+0410 to U+044F lie in one run at 0xC0 to 0xFF; these three are outside it and need their
    // own mapping.
    row("Yo and the other letters off the run", "\xD0\x81\xD1\x91\xD2\x90", "\xA8\xB8\xA5",
        "\xA8\xB8\xA5");
    row("three-byte characters held", "\xE2\x82\xAC\xE2\x84\x96", "\x88\xB9", "\x88\xB9");
    // The literal is split because a hex escape takes every hex digit that follows: "\x80b" would
    // be read as one escape.
    row("three-byte characters not held",
        "a\xE4\xB8\x80"
        "b",
        "a?b", "a?b");
    row("below U+0300, not held", "caf\xC3\xA9", "caf?", "caf?");
    row("U+0098 stands for its byte", "\xC2\x98", "\x98", "\x98");
    row("NUL left out", QByteArray("a\0b", 3), "ab", "ab");
    row("CR LF", "a\r\nb", "ab", "a\r\nb");
    row("lone LF", "a\nb\n", "ab", "a\r\nb\r\n");
    row("lone CR stays", "a\rb", "ab", "a\rb");
    // The dropped NUL must not hide the CR from the LF, or a second CR would be put in.
    row("LF after CR after a NUL", QByteArray("a\r\0\nb", 5), "ab", "a\r\nb");
    row("LF first", "\n\n", "", "\r\n\r\n");
    row("a mark composes with the letter before", "\xD0\xB8\xCC\x86", "\xE9", "\xE9");
    // The sixteenth letter composes with the mark into U+00E9, which is not held, so 15 letters
    // and one question mark remain. A letter at the end of a step is thus not final until what
    // follows it is known.
    row("a mark behind a step of sixteen", QByteArray(16, 'e') + "\xCC\x81",
        QByteArray(15, 'e') + "?", QByteArray(15, 'e') + "?");
    row("a mark after a lone LF", "\n\xCC\x81", "?", "\r\n?");
    row("a mark at the start", "\xCC\x86x", "?x", "?x");
    row("beyond the BMP",
        "a\xF0\x9F\x98\x80"
        "b",
        "a?b", "a?b");
    row("a stray continuation byte",
        "a\x80"
        "b",
        "a?b", "a?b");
    // Each byte of a malformed sequence counts by itself: two question marks here, three for the
    // encoded surrogate below.
    row("an overlong form",
        "a\xC0\xAF"
        "b",
        "a??b", "a??b");
    row("an encoded surrogate",
        "a\xED\xA0\x80"
        "b",
        "a???b", "a???b");
    // Only the end of the input shows that the second byte is not coming, so this question mark
    // can be settled no earlier than Finish.
    row("cut off at the end", "ab\xD0", "ab?", "ab?");
    // The toolkit's decoder takes a byte order mark at the start away, and
    // keeps one further on.
    row("a byte order mark at the start", "\xEF\xBB\xBFok", "ok", "ok");
    row("a byte order mark further on", "o\xEF\xBB\xBFk", "o?k", "o?k");
  }
  void AsTheFieldMakesIt() {
    QFETCH(QByteArray, utf8);
    QFETCH(QByteArray, one_line);
    QFETCH(QByteArray, lines);
    for (const bool multi_line : {false, true}) {
      const QByteArray &want = multi_line ? lines : one_line;
      // The table's own figures are the field's.
      QCOMPARE(TheFieldsWay(Encoding::kUtf8, multi_line, utf8), want);
      QCOMPARE(BytesOf(EnteringText::Of(Encoding::kUtf8, multi_line, utf8.toStdString())), want);
      // Cut in two at every place, and one byte a piece.
      for (qsizetype cut = 0; cut <= utf8.size(); ++cut) {
        // Both ends are included, which gives an empty first or last piece; the cuts between them
        // also split a character's bytes, a CR from its LF and a letter from its mark.
        QCOMPARE(InPieces(Encoding::kUtf8, multi_line, utf8, {cut}), want);
      }
      std::vector<qsizetype> every;
      for (qsizetype cut = 1; cut < utf8.size(); ++cut) every.push_back(cut);
      QCOMPARE(InPieces(Encoding::kUtf8, multi_line, utf8, every), want);
    }
  }

  void Latin1AsTheFieldMakesIt() {
    QByteArray all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (const bool multi_line : {false, true}) {
      // Among the 256 bytes LF and CR each stand alone; the added ending brings another lone LF
      // and a CR LF pair.
      const QByteArray want = TheFieldsWay(Encoding::kLatin1, multi_line, all + "\n\r\n");
      QCOMPARE(
          BytesOf(EnteringText::Of(Encoding::kLatin1, multi_line, (all + "\n\r\n").toStdString())),
          want);
      // The cuts fall behind the NUL, before the LF at 10, before the CR at 13 and among the bytes
      // above 0x7F.
      QCOMPARE(InPieces(Encoding::kLatin1, multi_line, all + "\n\r\n", {1, 10, 13, 200}), want);
    }
  }

  // Random texts of every kind of character and malformed byte, long runs
  // of the common ones among them, in random pieces.
  void RandomTextsInRandomPieces() {
    const std::vector<QByteArray> common = {
        "a",        "Z",        "7",        " ",        "\x7F",
        "\xD0\x90", "\xD1\x8F", "\xD0\xAD", "\xD0\xB0", "0123456789abcdef"};
    // Pieces may join with their neighbours: a lone 0xD0 followed by 0x80 makes the valid U+0400.
    // The NUL is built by length, since a "\0" literal would give an empty array.
    const std::vector<QByteArray> rare = {
        QByteArray(1, '\0'), "\r",           "\n",           "\xC2\x80",
        "\xC2\x98",          "\xC2\xA0",     "\xC3\xA9",     "\xCB\xBF",
        "\xCC\x80",          "\xCC\x86",     "\xCC\x88",     "\xCC\x81",
        "\xCD\xBE",          "\xCE\x87",     "\xD0\x81",     "\xD0\x95",
        "\xD0\x98",          "\xD0\xB8",     "\xD0\xB9",     "\xD1\x90",
        "\xD2\x90",          "\xE2\x82\xAC", "\xE2\x84\x96", "\xE2\x84\xAB",
        "\xE1\x84\x80",      "\xE1\x85\xA1", "\xE1\xBF\xAF", "\xEA\xB0\x80",
        "\xEF\xBF\xBD",      "\xEF\xBB\xBF", "\xE4\xB8\x80", "\xF0\x9D\x85\x9E",
        "\xF0\x9F\x98\x80",  "\x80",         "\xBF",         "\xC0\x80",
        "\xC1\xBF",          "\xE0\x80",     "\xE0\x9F\xBF", "\xED\xA0\x80",
        "\xF4\x90\x80\x80",  "\xF8",         "\xFF",         "\xD0",
        "\xE2\x82",          "\xF0\x9F\x98"};
    std::mt19937 rng(25);
    for (int round = 0; round < 4000; ++round) {
      const QByteArray text = lettermill::testing::MixedRuns<QByteArray>(rng, 8, common, rare);
      std::vector<qsizetype> cuts;
      for (qsizetype at = 0; text.size() > 0;) {
        // A step of 0 repeats a cut and so makes an empty piece; the loop still ends, as later
        // steps move on. An empty text gets no cuts.
        at += std::uniform_int_distribution<qsizetype>(0, 24)(rng);
        if (at >= text.size()) break;
        cuts.push_back(at);
      }
      for (const bool multi_line : {false, true}) {
        const QByteArray want = TheFieldsWay(Encoding::kUtf8, multi_line, text);
        const QByteArray got = InPieces(Encoding::kUtf8, multi_line, text, cuts);
        if (got != want) {
          // Shown in hex because the texts hold control characters and malformed bytes; the input
          // is printed too, so that the case can be made into a row of the table.
          QFAIL(qPrintable(
              QStringLiteral("%1 lines, \"%2\": \"%3\", not \"%4\"")
                  .arg(multi_line ? "many" : "one", QString::fromLatin1(text.toHex(' ')),
                       QString::fromLatin1(got.toHex(' ')), QString::fromLatin1(want.toHex(' ')))));
        }
      }
    }
  }

  // A large paste of many lines, announced or not: its room follows it.
  void LargeTextInPiecesOfAnOwner() {
    QByteArray text;
    // Every seventh line is Cyrillic with a lone LF: its 7 bytes become 5, three letters and CR
    // LF. The others stay at 6, so 614286 bytes of input give 585714.
    for (int i = 0; i < 100000; ++i) text += i % 7 == 0 ? "\xD0\x9F\xD1\x80\xD0\xB8\n" : "line\r\n";
    for (const bool announced : {false, true}) {
      EnteringText entering(Encoding::kUtf8, true);
      if (announced) entering.Reserve(static_cast<std::size_t>(text.size()));
      // 4093 is a multiple of neither line length, 6 or 7, so the piece ends drift through the
      // lines and can fall inside a letter or between CR and LF.
      for (qsizetype at = 0; at < text.size(); at += 4093) {
        entering.Append(std::string_view(
            text.constData() + at,
            static_cast<std::size_t>(std::min<qsizetype>(4093, text.size() - at))));
      }
      const lettermill::text::GapBuffer got = std::move(entering).Finish();
      QCOMPARE(BytesOf(got), TheFieldsWay(Encoding::kUtf8, true, text));
      // Spare room may be at most half the text plus 1 MiB, with or without Reserve: for 585714
      // bytes, a capacity of up to 1927147.
      QVERIFY(got.capacity() <= got.size() + got.size() / 2 + (std::size_t{1} << 20));
    }
  }
};

// Written out by hand because TheFieldsWay makes a widget, which needs a QApplication first. The
// result of qExec becomes the exit code, nonzero when a test fails.
int main(int argc, char **argv) {
  QApplication app(argc, argv);
  EnteringTextTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "entering_text_test.moc"
