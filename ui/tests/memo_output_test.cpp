// The run's view of the output field: pieces gathered into blocks give the
// field exactly what appending them one by one gives, and when memory runs
// out at any point, the field keeps exactly the whole pieces before it.

#include <QtTest>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "ansimemo.h"
#include "application.h"
#include "conversion.h"
#include "form_fixture.h"
#include "memooutput.h"
#include "memory_guard.h"

namespace {

using Pieces = std::vector<std::string>;

// What the field holds after `pieces` went in one by one: each piece's
// bytes before its first NUL.
std::string Joined(const Pieces &pieces) {
  std::string text;
  for (const std::string &piece : pieces) text += piece.substr(0, piece.find('\0'));
  return text;
}

// Records a run's calls, to know the pieces a MemoOutput was given.
struct Recorder final : lettermill::OutputField {
  void Append(std::string_view piece) override { pieces.emplace_back(piece); }
  void EndLine() override { pieces.emplace_back("\r\n"); }
  Pieces pieces;
};

// A text of `n` bytes with every byte value in it.
std::string AllBytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) % 256);
  return s;
}

// Hex that decodes to bytes including NULs and skipped groups.
std::string HexWithNuls(std::size_t groups) {
  static const char *const kGroups[] = {"0041", "0000", "044F", "FFFF", "0350", "03D0", "0000"};
  std::string hex;
  for (std::size_t i = 0; i < groups; ++i) hex += kGroups[(i * 5 + i / 3) % 7];
  return hex;
}

std::string Bytes(const lettermill::AnsiMemo &memo) { return memo.Model().bytes().ToString(); }

// The growth check for the injected failures: the growths asked for are
// counted, and from the `g_fail_from`-th one on (only that one, with
// `g_fail_once`) the answer is no.
std::size_t g_asked = 0;
std::size_t g_fail_from = static_cast<std::size_t>(-1);
bool g_fail_once = false;
bool CountingCheck(std::size_t) {
  const std::size_t n = g_asked++;
  return g_fail_once ? n != g_fail_from : n < g_fail_from;
}

struct Failures {
  explicit Failures(std::size_t from, bool once) {
    g_asked = 0;
    g_fail_from = from;
    g_fail_once = once;
    lettermill::text::SetGrowthCheck(CountingCheck);
  }
  ~Failures() { lettermill::text::SetGrowthCheck(nullptr); }
};

// The two runs as the window makes them, into `memo`.
using Run = std::function<void(lettermill::OutputField &)>;

}  // namespace

class MemoOutputTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs and hand-made sequences of pieces: lengths that change, NULs at
  // the start, middle and end of a piece, empty pieces, pieces longer
  // than a block, and runs over several blocks.
  void BlocksHoldWhatPiecesDo_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("encoding over several blocks") << "encode";
    QTest::newRow("encoding over forty-eight blocks") << "long encode";
    QTest::newRow("decoding with NULs and skipped groups") << "decode";
    QTest::newRow("pieces of changing lengths with NULs") << "mixed";
  }
  void BlocksHoldWhatPiecesDo() {
    QFETCH(QString, kind);
    Recorder recorder;
    if (kind == "encode") lettermill::TextToHex(AllBytes(100'000), recorder);
    if (kind == "long encode") {
      lettermill::TextToHex(AllBytes(lettermill::MemoOutput::kBlockBytes * 12), recorder);
    }
    if (kind == "decode") lettermill::HexToText(HexWithNuls(300'000), recorder);
    if (kind == "mixed") {
      const std::string big(lettermill::MemoOutput::kBlockBytes + 3, 'x');
      using namespace std::string_literals;
      recorder.pieces = {"ab", "cd",  "e", "\0f"s, "g\0h"s, "ij\0"s, "",        "klm", big,   "no",
                         "pq", "\0"s, "r", "st",   "uvwx",  "yz12",  big + "!", "345", "\r\n"};
      for (int i = 0; i < 40'000; ++i) recorder.pieces.push_back(i % 5 ? "0123" : "\0"s);
    }
    lettermill::AnsiMemo memo;
    memo.SetBytes("typed ");
    {
      lettermill::MemoOutput out(memo);
      for (const std::string &piece : recorder.pieces) out.Append(piece);
    }
    QCOMPARE(Bytes(memo), "typed " + Joined(recorder.pieces));
  }

  // A run through the window's sink type, templated, against the same run
  // through the interface into a recorder.
  void RunsThroughTheTemplateMatchTheInterface() {
    const std::string text = AllBytes(70'000);
    const std::string hex = HexWithNuls(70'000);
    Recorder encoded, decoded;
    lettermill::TextToHex(text, encoded);
    lettermill::HexToText(hex, decoded);
    lettermill::AnsiMemo memo;
    {
      lettermill::MemoOutput out(memo);
      lettermill::TextToHex(std::string_view(text).substr(0, 12345),
                            std::string_view(text).substr(12345), out);
    }
    {
      lettermill::MemoOutput out(memo);
      lettermill::HexToText(std::string_view(hex).substr(0, 4003),
                            std::string_view(hex).substr(4003), out);
    }
    QCOMPARE(Bytes(memo), Joined(encoded.pieces) + Joined(decoded.pieces));
  }

  // Every point where the field or the block asks for memory fails in turn:
  // once (a moment's shortage, which the run gets over: the output is
  // whole), and from then on (memory has run out: the run ends with
  // std::bad_alloc, the field holds a prefix of whole pieces, and the
  // next piece could indeed not be appended).
  // A run of forty blocks grows the storage many times, and fails to.
  // Pieces of three bytes, each another, into an empty field: a block holds
  // an odd number of them, and the field's line index is small, so that the
  // block's lines are more than it grows by in one step. It then asks for
  // just what the block needs, and one failure there fails the block, which
  // goes in by halves of different sizes, both whole.
  void FailingAtEachPointKeepsTheWholePieces_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("once");
    QTest::addColumn<std::size_t>("blocks");
    for (const bool once : {false, true}) {
      const char *const how = once ? ", one failure" : ", memory runs out";
      for (const char *kind : {"encode", "decode"}) {
        QTest::newRow((QByteArray(kind) + how).constData())
            << QString::fromLatin1(kind) << once << std::size_t{0};
      }
      QTest::newRow((QByteArray("forty blocks of encoding") + how).constData())
          << QStringLiteral("encode") << once << std::size_t{40};
      QTest::newRow((QByteArray("three-byte pieces into an empty field") + how).constData())
          << QStringLiteral("threes") << once << std::size_t{0};
    }
  }
  void FailingAtEachPointKeepsTheWholePieces() {
    QFETCH(QString, kind);
    QFETCH(bool, once);
    QFETCH(std::size_t, blocks);
    const bool encode = kind == "encode";
    // Three and a half blocks of output, unless the row says.
    const std::size_t block = lettermill::MemoOutput::kBlockBytes;
    const std::string input = blocks != 0 ? AllBytes(block * blocks / 4)
                              : encode    ? AllBytes(block * 7 / 8)
                                          : HexWithNuls(block * 5);
    const Run run = [&](lettermill::OutputField &out) {
      if (kind == "threes") {
        for (std::size_t i = 0; i < block * 7 / 6; ++i) {
          const char piece[] = {static_cast<char>('0' + i % 10), static_cast<char>('a' + i % 26),
                                static_cast<char>('A' + i / 26 % 26)};
          out.Append(std::string_view(piece, 3));
        }
        out.EndLine();
      } else if (encode) {
        lettermill::TextToHex(input, out);
      } else {
        lettermill::HexToText(input, out);
      }
    };
    Recorder recorder;
    run(recorder);
    const std::string whole = Joined(recorder.pieces);
    // Where each whole piece ends in the field's text.
    std::vector<std::size_t> ends{0};
    for (const std::string &piece : recorder.pieces) {
      const std::size_t kept = piece.substr(0, piece.find('\0')).size();
      if (kept != 0) ends.push_back(ends.back() + kept);
    }

    // The field holds text already (but in the empty field's row), more than
    // twice a block: its storage then grows by more than a block at a time,
    // so that a block that fails may still find room for some of its
    // pieces, which must go in.
    const std::string typed(kind == "threes" ? 0 : 2 * block + 1000, 'a');
    std::size_t points = 0;
    {
      lettermill::AnsiMemo memo;
      memo.resize(500, 300);
      memo.SetBytes(typed);
      const Failures none(static_cast<std::size_t>(-1), false);
      {
        lettermill::MemoOutput out(memo);
        run(out);
      }
      points = g_asked;
      QCOMPARE(Bytes(memo), typed + whole);
    }
    QVERIFY(points > 3);

    for (std::size_t k = 0; k <= points; ++k) {
      lettermill::AnsiMemo memo;
      memo.resize(500, 300);
      memo.SetBytes(typed);
      bool ran_out = false;
      {
        const Failures failures(k, once);
        try {
          lettermill::MemoOutput out(memo);
          run(out);
        } catch (const std::bad_alloc &) {
          ran_out = true;
        }
        const std::string held = Bytes(memo);
        QVERIFY(held.starts_with(typed));
        const std::string kept = held.substr(typed.size());
        const auto at = std::find(ends.begin(), ends.end(), kept.size());
        QVERIFY2(at != ends.end(),
                 qPrintable(QStringLiteral("point %1: %2 bytes, not a piece boundary")
                                .arg(k)
                                .arg(kept.size())));
        QVERIFY2(kept == whole.substr(0, kept.size()),
                 qPrintable(QStringLiteral("point %1").arg(k)));
        if (once || k == points) {
          QVERIFY2(!ran_out, qPrintable(QStringLiteral("point %1").arg(k)));
          QCOMPARE(kept.size(), whole.size());
        } else if (ran_out) {
          QVERIFY(kept.size() < whole.size());
          const std::size_t next = static_cast<std::size_t>(at - ends.begin());
          const std::string piece = whole.substr(kept.size(), ends[next + 1] - ends[next]);
          QVERIFY_THROWS_EXCEPTION(std::bad_alloc, memo.AppendAtEnd(piece));
        }
      }
    }
  }
};

LETTERMILL_TEST_MAIN(MemoOutputTest)
#include "memo_output_test.moc"
