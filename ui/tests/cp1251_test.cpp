#include "cp1251.h"

#include <iconv.h>

#include <QtTest>

using namespace lettermill;

class Cp1251Test : public QObject {
  Q_OBJECT

 private slots:
  // Every defined byte against glibc's own Windows-1251 table.
  void AgreesWithIconv() {
    iconv_t cd = iconv_open("UTF-16LE", "CP1251");
    QVERIFY(cd != reinterpret_cast<iconv_t>(-1));
    for (int b = 0; b < 256; ++b) {
      char in = static_cast<char>(b);
      char16_t out = 0;
      char *inp = &in, *outp = reinterpret_cast<char *>(&out);
      size_t inleft = 1, outleft = 2;
      const size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
      if (r == static_cast<size_t>(-1)) {
        QCOMPARE(b, 0x98);  // the one byte the code page leaves undefined
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        continue;
      }
      QCOMPARE(static_cast<int>(cp1251::ToUnicode(static_cast<unsigned char>(b))),
               static_cast<int>(out));
    }
    iconv_close(cd);
    QCOMPARE(static_cast<int>(cp1251::ToUnicode(0x98)), 0x98);
  }

  void EveryByteRoundTrips() {
    std::string all;
    for (int b = 0; b < 256; ++b) {
      const auto byte = static_cast<unsigned char>(b);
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
    QTest::newRow("surrogate pair is one character")
        << u"a\U0001F600b"_qs << u"a?b"_qs << QByteArray("a?b");
    QTest::newRow("lone surrogate") << u"a\xD800"_qs << u"a?"_qs << QByteArray("a?");
    QTest::newRow("control pictures are not bytes")
        << u"\u240D\u240A"_qs << u"??"_qs << QByteArray("??");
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
  }
  void ComposesBeforeHolding() {
    QFETCH(QString, in);
    QFETCH(QString, held);
    QCOMPARE(cp1251::Holdable(in), held);
    QCOMPARE(cp1251::HeldBytes(in), cp1251::Encode(held));
  }
};

QTEST_APPLESS_MAIN(Cp1251Test)
#include "cp1251_test.moc"
