/*
 * Checks the conversions between Windows-1251 bytes and UTF-16 text against references that share
 * no code with them: glibc's iconv for the table, written-out rows for text the code page cannot
 * hold, and a plain loop over single characters for random text. Encode takes characters as they
 * stand, NULs included, while Holdable and HeldBytes compose first and leave NULs out; the rows
 * and the random test pin down that difference. The slots share no state, so each can run alone.
 */
#include "cp1251.h"

#include <iconv.h>

#include <QtTest>
#include <random>

#include "mixed_runs.h"

using namespace lettermill;

class Cp1251Test : public QObject {
  Q_OBJECT

 private slots:
  // Every defined byte against glibc's own Windows-1251 table.
  void AgreesWithIconv() {
    // The byte order is spelled out because plain UTF-16 would make iconv write a byte order mark
    // first, which would fill the two bytes of `out`.
    iconv_t cd = iconv_open("UTF-16LE", "CP1251");
    QVERIFY(cd != reinterpret_cast<iconv_t>(-1));
    for (int b = 0; b < 256; ++b) {
      char in = static_cast<char>(b);
      char16_t out = 0;
      char *inp = &in, *outp = reinterpret_cast<char *>(&out);
      // Counted in bytes: one in, one UTF-16 unit out. iconv moves the pointers and lowers the
      // counts, so all four are set afresh for each byte.
      size_t inleft = 1, outleft = 2;
      const size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
      if (r == static_cast<size_t>(-1)) {
        QCOMPARE(b, 0x98);  // the one byte the code page leaves undefined
        // A call without buffers puts the descriptor back in its initial state, as the next byte
        // uses it again after this failure.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        continue;
      }
      QCOMPARE(static_cast<int>(cp1251::ToUnicode(static_cast<unsigned char>(b))),
               static_cast<int>(out));
    }
    iconv_close(cd);
    // iconv gives no answer for this byte, so its mapping to U+0098 is checked by itself.
    QCOMPARE(static_cast<int>(cp1251::ToUnicode(0x98)), 0x98);
  }

  void EveryByteRoundTrips() {
    std::string all;
    for (int b = 0; b < 256; ++b) {
      const auto byte = static_cast<unsigned char>(b);
      // Compared as int, so 0xFF must come back as 255; a negative result means that the character
      // has no byte.
      QCOMPARE(cp1251::FromUnicode(cp1251::ToUnicode(byte)), b);
      all += static_cast<char>(b);
    }
    const QString text = cp1251::Decode(all);
    QCOMPARE(text.size(), 256);
    QCOMPARE(cp1251::Encode(text), QByteArray(all.data(), 256));
  }

  void Unholdable_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("held");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("Cyrillic and ASCII")
        << u"Hi \u0410\u044F\u0401"_qs << u"Hi \u0410\u044F\u0401"_qs
        << QByteArray("Hi \xC0\xFF\xA8");
    QTest::newRow("Latin e-acute") << u"caf\u00E9"_qs << u"caf?"_qs << QByteArray("caf?");
    QTest::newRow("euro sign is held") << u"\u20AC"_qs << u"\u20AC"_qs << QByteArray("\x88");
    // The pair is two UTF-16 units but gives one question mark, not two.
    QTest::newRow("surrogate pair is one character")
        << u"a\U0001F600b"_qs << u"a?b"_qs << QByteArray("a?b");
    QTest::newRow("lone surrogate") << u"a\xD800"_qs << u"a?"_qs << QByteArray("a?");
    QTest::newRow("control pictures are not bytes")
        << u"\u240D\u240A"_qs << u"??"_qs << QByteArray("??");
    // The two results differ here: Encode keeps the NUL, so its three bytes need an explicit
    // length, while the held text is "ab".
    QTest::newRow("NUL is dropped on entry")
        << QString(u"a\0b"_qs) << u"ab"_qs << QByteArray("a\0b", 3);
  }
  void Unholdable() {
    QFETCH(QString, in);
    QFETCH(QString, held);
    QFETCH(QByteArray, bytes);
    QCOMPARE(cp1251::Holdable(in), held);
    QCOMPARE(cp1251::HeldBytes(in), cp1251::Encode(held));
    QCOMPARE(cp1251::Encode(in), bytes);
  }

  // Text in decomposed form keeps the letters the code page has.
  void ComposesBeforeHolding_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("held");
    QTest::newRow("short i from i and breve") << u"\u0438\u0306"_qs << u"\u0439"_qs;
    QTest::newRow("capital Yo from E and diaeresis")
        << u"\u0415\u0308\u0436"_qs << u"\u0401\u0436"_qs;
    QTest::newRow("e acute composes, then is not held") << u"e\u0301"_qs << u"?"_qs;
    QTest::newRow("a mark on its own") << u"\u0306x"_qs << u"?x"_qs;
    QTest::newRow("a mark that composes with nothing before it")
        << u"\u0436\u0301"_qs << u"\u0436?"_qs;
    // The mark must reach back to the last of 300 letters that need no change themselves: 299 stay
    // and the last becomes U+0439.
    QTest::newRow("a mark late in a long held text")
        << QString(300, u'\u0438') + u"\u0306"_qs << QString(299, u'\u0438') + u"\u0439"_qs;
    QTest::newRow("Greek question mark is a semicolon") << u"a\u037E"_qs << u"a;"_qs;
    QTest::newRow("Greek varia is a grave accent") << u"\u1FEF"_qs << u"`"_qs;
    QTest::newRow("Greek ano teleia is a middle dot") << u"\u0387"_qs << u"\u00B7"_qs;
    QTest::newRow("Angstrom sign is A with ring, not held") << u"\u212B"_qs << u"?"_qs;
    QTest::newRow("Hangul jamo compose into one syllable") << u"\u1100\u1161x"_qs << u"?x"_qs;
    // Its canonical form is two characters that are never composed again, hence two question marks
    // for one character of input.
    QTest::newRow("a symbol barred from composition becomes two") << u"\U0001D15E"_qs << u"??"_qs;
    // Shows the order of the steps: were NULs dropped before composing, the letter and the mark
    // would meet and give U+0439.
    QTest::newRow("a NUL between letter and mark keeps them apart")
        << QString(u"\u0438\0\u0306"_qs) << u"\u0438?"_qs;
    QTest::newRow("a NUL behind a mark") << QString(u"\u0438\u0306\0"_qs) << u"\u0439"_qs;
  }
  void ComposesBeforeHolding() {
    QFETCH(QString, in);
    QFETCH(QString, held);
    QCOMPARE(cp1251::Holdable(in), held);
    QCOMPARE(cp1251::HeldBytes(in), cp1251::Encode(held));
  }

  // Random texts over characters of every kind that entering text meets,
  // in runs long and short (the common ones are taken many at a time):
  // Encode holds each character as it is, HeldBytes as composing, holding
  // and dropping NULs one after the other would hold them.
  void AsTheCharactersOneByOne() {
    const std::u16string common = {u'a', u'Z', u'7', u' ', u'\x7F', 0x410, 0x44F, 0x42D, 0x430};
    const std::u16string rare = {
        u'\0',  u'\r',  0x80,   0x98,   0xA0,   0xE9,   0x2FF,  0x300,  0x306,  0x308,  0x301,
        0x37E,  0x387,  0x401,  0x40F,  0x415,  0x418,  0x438,  0x439,  0x450,  0x451,  0x490,
        0x20AC, 0x2116, 0x2122, 0x212B, 0x1100, 0x1161, 0x1FEF, 0x240D, 0xAC00, 0xD834, 0xDD5E,
        0xD83D, 0xDE00, 0xFFFD, 0xFEFF, 0x4E00, 0x0958, 0x0344, 0x2013, 0x201E, 0x3FF,  0x40F};
    // A fixed seed, so a text that fails comes up again on the next run.
    std::mt19937 rng(5);
    const auto held_as_is = [](const QString &text, bool keep_nuls) {
      QByteArray bytes;
      for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Skips the low half of a pair; `c` is still the high half, which has no byte, so the pair
        // yields a single question mark.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
        const int b = cp1251::FromUnicode(c);
        if (b != 0 || keep_nuls) bytes += b < 0 ? '?' : static_cast<char>(b);
      }
      return bytes;
    };
    for (int round = 0; round < 5000; ++round) {
      const QString text = lettermill::testing::MixedRuns<QString>(rng, 6, common, rare);
      QCOMPARE(cp1251::Encode(text), held_as_is(text, true));
      // Composed with the NULs still in place; the loop drops them only afterwards.
      QCOMPARE(cp1251::HeldBytes(text),
               held_as_is(text.normalized(QString::NormalizationForm_C), false));
    }
  }
};

QTEST_APPLESS_MAIN(Cp1251Test)
#include "cp1251_test.moc"
