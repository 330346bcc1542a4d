#include "conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "recording_field.h"

namespace lettermill {
namespace {

using testing::RecordingField;
using Pieces = std::vector<std::string>;

// Built from a count and a character, so 0 gives a one-character string holding NUL, not an empty
// string.
std::string Byte(int value) { return std::string(1, static_cast<char>(value)); }

Pieces Decode(std::string_view hex) {
  RecordingField field;
  // The field's static type is RecordingField, so the template run is an exact match and wins over
  // the OutputField overload, which needs a derived-to-base conversion.
  HexToText(hex, field);
  return field.Pieces();
}

Pieces Encode(std::string_view text) {
  RecordingField field;
  TextToHex(text, field);
  return field.Pieces();
}

// A row of the conversions' tables: an input and the pieces it gives.
struct PiecesCase {
  const char *name;
  std::string_view input;
  Pieces pieces;
};

// Checks that `convert` turns each row's input into the row's pieces.
template <std::size_t N>
void ExpectPieces(Pieces (*convert)(std::string_view), const PiecesCase (&cases)[N]) {
  for (const PiecesCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convert(c.input), c.pieces);
  }
}

TEST(HexToCodeTest, Table) {
  // The NUL case needs an explicit length, since a view made from a bare literal stops at the
  // first NUL. Its literal is split because "\02" would be read as a single octal escape. In the
  // nine-digit case the leading 1 is multiplied out of the 32 bits, which leaves 0x23456789.
  struct Case {
    const char *name;
    std::string_view digits;
    std::int32_t code;
  } cases[] = {
      {"empty", "", 0},
      {"single digit", "7", 7},
      {"upper-case letters", "ABCD", 0xABCD},
      {"lower-case letters count like upper", "abcd", 0xABCD},
      {"mixed case", "fF0a", 0xFF0A},
      {"largest group", "FFFF", 65535},
      {"leading zeros", "0410", 1040},
      {"space takes a zero place", "04 1", 0x0401},
      {"non-digit does not end reading", "G1", 0x01},
      {"letters past F count zero", "gz", 0},
      {"high bytes count zero", "\xC0\xFF", 0},
      {"NUL counts zero",
       std::string_view("1\0"
                        "2",
                        3),
       0x102},
      {"short group reads as shorter number", "351", 0x351},
      {"seven places stay positive", "FFFFFFF", 0x0FFFFFFF},
      {"eight places wrap as 32 bits", "FFFFFFFF", -1},
      {"nine places keep the low 32 bits", "123456789", 0x23456789},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HexToCode(c.digits), c.code);
  }
}

TEST(HexToCodeTest, NeverNegativeForAnyGroupOfFourBytes) {
  // Every byte value in every place: the worst a group can do is 0xFFFF.
  for (int b = 0; b < 256; ++b) {
    // One byte fills all four places. Each place adds 0 to 15 independently of the others, so
    // these groups reach both extremes: "0000" gives 0 and "FFFF" gives 0xFFFF.
    const std::string group(4, static_cast<char>(b));
    const std::int32_t code = HexToCode(group);
    EXPECT_GE(code, 0) << b;
    EXPECT_LE(code, 0xFFFF) << b;
  }
}

TEST(CodeToHexTest, Table) {
  // The lowest value is written as a subtraction because 2147483648 does not fit a 32-bit int
  // literal. The highest one fills all eight characters of CodeToHex's buffer.
  struct Case {
    std::int32_t code;
    std::string_view text;
  } cases[] = {
      {0, ""},
      {-5, ""},
      {-2147483647 - 1, ""},
      {1, "1"},
      {15, "F"},
      {16, "10"},
      {127, "7F"},
      {976, "3D0"},
      {1103, "44F"},
      {65535, "FFFF"},
      {2147483647, "7FFFFFFF"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CodeToHex(c.code), c.text) << c.code;
  }
}

TEST(CodeToHexTest, InvertsHexToCodeForAllFourDigitCodes) {
  for (std::int32_t code = 1; code <= 0xFFFF; ++code) {
    // No padding is needed here, since missing leading zeros do not change the value read: 15
    // becomes "F" and reads back as 15.
    ASSERT_EQ(HexToCode(CodeToHex(code)), code);
  }
}

TEST(HexToTextTest, Table) {
  const PiecesCase cases[] = {
      {"empty input still ends the line", "", {}},
      {"Hi and two Cyrillic letters", "0048006904100411", {"H", "i", "\xC0", "\xC1"}},
      {"192 and 1040 give the same byte", "00C00410", {"\xC0", "\xC0"}},
      {"code 0 is appended as a NUL piece", "0000", {Byte(0)}},
      {"NUL is a piece of its own", "0041000000420043", {"A", Byte(0), "B", "C"}},
      {"256 is skipped", "0100", {}},
      {"848 is not reduced and is skipped", "0350", {}},
      {"849 gives 0x01", "0351", {"\x01"}},
      {"975 gives 0x7F", "03CF", {"\x7F"}},
      {"976 gives 0x80", "03D0", {"\x80"}},
      {"1103 gives 0xFF", "044F", {"\xFF"}},
      {"1104 is skipped", "0450", {}},
      {"65535 is skipped", "FFFF", {}},
      {"128-255 pass unchanged", "0080", {"\x80"}},
      {"U+0401 is not Windows-1251's Yo", "0401", {"\xB1"}},
      {"1105 is skipped", "0451", {}},
      {"short last group", "004141", {"A", "A"}},
      {"single short group", "351", {"\x01"}},
      {"single character", "7", {"\x07"}},
      {"short group out of range", "FFF", {}},
      {"one-character last group", "00410", {"A", Byte(0)}},
      {"groups cut by position across a space", "0041 0042", {"A", "\x04", "\x02"}},
      {"lower-case hex", "044f0410", {"\xFF", "\xC0"}},
      {"skipped groups between kept ones", "0041FFFF0042", {"A", "B"}},
  };
  ExpectPieces(Decode, cases);
}

// Every four-digit code against the code-to-byte table, in both spellings.
TEST(HexToTextTest, AllFourDigitCodes) {
  int producing = 0;
  for (std::int32_t code = 0; code <= 0xFFFF; ++code) {
    // -1 marks a code that yields no byte. Codes up to 255 stand for themselves and 849-1103 fall
    // to 1-255; the gap 256-848 and everything above 1103 produce nothing.
    std::int32_t expected = -1;
    if (code <= 255) {
      expected = code;
    } else if (code >= 849 && code <= 1103) {
      expected = code - 848;
    }
    const std::string group = CodeToHex(code);
    // CodeToHex drops leading zeros and gives nothing at all for 0. Padding to four makes the
    // decoder take its whole-group path instead of the one for a short last group.
    const std::string padded = std::string(4 - group.size(), '0') + group;
    const Pieces want = expected < 0 ? Pieces{} : Pieces{Byte(expected)};
    ASSERT_EQ(Decode(padded), want) << padded;
    producing += expected >= 0;
  }
  // 256 codes from 0-255 plus 255 codes from 849-1103.
  EXPECT_EQ(producing, 511);
}

TEST(HexToTextTest, EachNonZeroByteComesFromExactlyTwoCodes) {
  std::vector<int> sources(256, 0);
  for (std::int32_t code = 0; code <= 0xFFFF; ++code) {
    const std::string group = CodeToHex(code);
    const Pieces pieces = Decode(std::string(4 - group.size(), '0') + group);
    // The cast keeps the index in 0-255; where char is signed, a byte such as 0xC0 would otherwise
    // give a negative index.
    if (!pieces.empty()) ++sources[static_cast<unsigned char>(pieces[0][0])];
  }
  // Byte 0 comes from code 0 alone, because 848 is not reduced. Byte 1, by contrast, comes from
  // both 1 and 849.
  EXPECT_EQ(sources[0], 1);
  for (int b = 1; b < 256; ++b) EXPECT_EQ(sources[b], 2) << b;
}

TEST(HexToTextTest, AppendsAtMostOnePiecePerGroup) {
  // 4n+r characters of all-valid codes: ceil(n/4) appends, never more.
  const std::string hex = "0041004200430";
  RecordingField field;
  HexToText(hex, field);
  // Thirteen characters make three whole groups and a last group "0", which yields a NUL piece:
  // four pieces and one end of line.
  ASSERT_EQ(field.calls.size(), 5u);
  EXPECT_TRUE(field.calls.back().end_line);
}

TEST(TextToHexTest, Table) {
  const PiecesCase cases[] = {
      {"empty input still ends the line", "", {}},
      {"Hi", "Hi", {"0048", "0069"}},
      {"three leading zeros", "\x01", {"0001"}},
      {"NUL", std::string_view("\0", 1), {"0000"}},
      {"space", " ", {"0020"}},
      {"largest byte taken unchanged", "\x7F", {"007F"}},
      {"smallest shifted byte", "\x80", {"03D0"}},
      {"Yo is not U+0401", "\xA8", {"03F8"}},
      {"yo is not U+0451", "\xB8", {"0408"}},
      {"0xBF", "\xBF", {"040F"}},
      {"A and Be", "\xC0\xC1", {"0410", "0411"}},
      {"ya, the largest code", "\xFF", {"044F"}},
      {"NUL inside the text is encoded too", std::string_view("A\0B", 3), {"0041", "0000", "0042"}},
  };
  ExpectPieces(Encode, cases);
}

// Every byte, both directions: the group the encoding writes, and the
// decoding of that group giving the byte back.
TEST(RoundTripTest, EveryByte) {
  for (int b = 0; b < 256; ++b) {
    const std::int32_t code = b <= 127 ? b : b + 848;
    // CodeToHex works by division and does not use the encoder's group table, so the expected
    // group is obtained independently of that table.
    const std::string digits = CodeToHex(code);
    const std::string group = std::string(4 - digits.size(), '0') + digits;
    ASSERT_EQ(Encode(Byte(b)), Pieces{group}) << b;
    ASSERT_EQ(Decode(group), Pieces{Byte(b)}) << b;
  }
}

TEST(RoundTripTest, AllBytesInOneText) {
  std::string text;
  for (int b = 0; b < 256; ++b) text += static_cast<char>(b);
  std::string hex;
  for (const std::string &group : Encode(text)) hex += group;
  // 256 bytes at four digits each. The exact width matters, since one shorter group would shift
  // every later cut in the decoding below.
  ASSERT_EQ(hex.size(), 1024u);
  std::string back;
  for (const std::string &piece : Decode(hex)) back += piece;
  EXPECT_EQ(back, text);
}

TEST(RoundTripTest, OnlyTheEncodingsOwnGroupsComeBackUnchanged) {
  // Decode a group, encode what it gave: only 0001-007F and 03D0-044F
  // survive; 0000 becomes a NUL the window drops, which is outside here.
  int unchanged = 0;
  for (std::int32_t code = 0; code <= 0xFFFF; ++code) {
    const std::string digits = CodeToHex(code);
    const std::string group = std::string(4 - digits.size(), '0') + digits;
    const Pieces decoded = Decode(group);
    if (decoded.empty()) continue;
    const bool same = Encode(decoded[0]) == Pieces{group};
    // Each range holds 128 codes, one per byte. Other decodable codes come back in a different
    // spelling: 0080 gives 0x80, which encodes as 03D0, and 0351 gives 0x01, which encodes as
    // 0001.
    const bool expected = code <= 0x7F || (code >= 0x3D0 && code <= 0x44F);
    EXPECT_EQ(same, expected) << group;
    unchanged += same;
  }
  EXPECT_EQ(unchanged, 128 + 128);
}

TEST(RunTest, InputIsUnchanged) {
  // Eleven characters, so the decoding meets a whole group, a group with non-digits and a short
  // last group.
  const std::string hex = "0041zz04100";
  const std::string text = "\xC0\x01 Hi\xFF";
  const std::string hex_before = hex, text_before = text;
  RecordingField field;
  HexToText(hex, field);
  TextToHex(text, field);
  EXPECT_EQ(hex, hex_before);
  EXPECT_EQ(text, text_before);
}

TEST(RunTest, RunsShareNothing) {
  // A second run into the same field starts fresh: its calls follow the
  // first run's end of line and repeat the same sequence.
  RecordingField field;
  TextToHex("Hi", field);
  TextToHex("Hi", field);
  // Each run makes three calls, two pieces and an end of line, so the ends stand at indexes 2 and
  // 5 and the second run begins at 3.
  ASSERT_EQ(field.calls.size(), 6u);
  EXPECT_TRUE(field.calls[2].end_line);
  EXPECT_EQ(field.calls[3], field.calls[0]);
  EXPECT_TRUE(field.calls[5].end_line);
}

// The runs as the notation defines them, one step at a time and with no
// tables, to hold the table-driven runs against.
namespace reference {

std::uint32_t DigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

std::int32_t HexToCode(std::string_view digits) {
  // Unsigned, so that more than eight digits wrap modulo 2^32 instead of overflowing a signed
  // number.
  std::uint32_t value = 0;
  for (const char c : digits) value = value * 16 + DigitValue(static_cast<unsigned char>(c));
  return static_cast<std::int32_t>(value);
}

Pieces HexToText(std::string_view hex) {
  Pieces pieces;
  for (std::size_t i = 0; i < hex.size(); i += 4) {
    // substr stops at the end of the text, so the last group may be shorter. The unqualified call
    // finds the HexToCode of this namespace, which keeps the expected result independent of the
    // function being tested.
    std::int32_t code = HexToCode(hex.substr(i, 4));
    if (code > 848) code -= 848;
    if (code < 256) pieces.push_back(Byte(code));
  }
  return pieces;
}

Pieces TextToHex(std::string_view text) {
  Pieces pieces;
  for (const char c : text) {
    // Widened through unsigned char first; a negative value from a signed char would pass the b <=
    // 127 test and miss the offset.
    const int b = static_cast<unsigned char>(c);
    char group[8];
    std::snprintf(group, sizeof group, "%04X", b <= 127 ? b : b + 848);
    pieces.push_back(group);
  }
  return pieces;
}

}  // namespace reference

// Random texts of every short length, over an alphabet that mixes digits of
// both cases with bytes that are no digits at all.
std::vector<std::string> RandomTexts() {
  // The fixed seed gives every caller the same texts within one build, so a failure can be
  // repeated.
  std::mt19937 rng(14);
  // The length of 30 is explicit because the literal contains a NUL, where a plain conversion
  // would stop.
  const std::string alphabet = std::string("0123456789ABCDEFabcdef \x00\xC0\xFFgZ\r\n", 30);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> any(0, 255);
  std::vector<std::string> texts;
  // Lengths 0 to 63 cover the empty text and every remainder modulo 4, with eight texts for each
  // length.
  for (std::size_t length = 0; length < 64; ++length) {
    for (int k = 0; k < 8; ++k) {
      std::string s(length, '\0');
      // Odd rounds draw from all byte values, which seldom form a decodable group; even rounds
      // draw from the alphabet, where digits are frequent.
      for (char &c : s) c = k % 2 ? static_cast<char>(any(rng)) : alphabet[pick(rng)];
      texts.push_back(std::move(s));
    }
  }
  return texts;
}

// All 65,536 four-digit codes, written in upper and in lower case, decode
// as the reference does; so does every byte in every place of a group.
TEST(TablesTest, EveryGroupDecodesAsTheReference) {
  for (std::int32_t code = 0; code <= 0xFFFF; ++code) {
    char upper[8], lower[8];
    std::snprintf(upper, sizeof upper, "%04X", code);
    std::snprintf(lower, sizeof lower, "%04x", code);
    ASSERT_EQ(Decode(upper), reference::HexToText(upper)) << upper;
    ASSERT_EQ(Decode(lower), reference::HexToText(lower)) << lower;
    ASSERT_EQ(HexToCode(lower), code) << lower;
  }
  for (int place = 0; place < 4; ++place) {
    for (int b = 0; b < 256; ++b) {
      // Decoding shows a place's contribution only when the whole code yields a byte, so the other
      // three places vary between zeros, a shifted code, a code out of range and a plain one.
      // HexToCode is compared as well, since it exposes the full value.
      for (const char *around : {"0000", "03D0", "fFfF", "0041"}) {
        std::string group = around;
        group[place] = static_cast<char>(b);
        ASSERT_EQ(Decode(group), reference::HexToText(group)) << place << " " << b;
        ASSERT_EQ(HexToCode(group), reference::HexToCode(group)) << place << " " << b;
      }
    }
  }
}

TEST(TablesTest, EveryByteEncodesAsTheReference) {
  for (int b = 0; b < 256; ++b) {
    ASSERT_EQ(Encode(Byte(b)), reference::TextToHex(Byte(b))) << b;
  }
}

// Whole texts, short last groups included, both directions.
TEST(TablesTest, RandomTextsRunAsTheReference) {
  for (const std::string &text : RandomTexts()) {
    ASSERT_EQ(Decode(text), reference::HexToText(text)) << text;
    ASSERT_EQ(Encode(text), reference::TextToHex(text)) << text;
  }
}

// A text held in two parts runs as the text itself, wherever it is cut,
// the cut inside a group included; and the virtual interface makes the
// same calls as the template over a concrete field.
TEST(RunTest, TwoPartsAndTheInterfaceMakeTheSameCalls) {
  for (const std::string &text : RandomTexts()) {
    RecordingField whole_decoded, whole_encoded;
    HexToText(text, whole_decoded);
    TextToHex(text, whole_encoded);
    // Both end positions are included, so each part is empty once. A cut at 5 in an
    // eight-character text leaves one character in front, which the run must join with three from
    // the back.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      const std::string_view front = std::string_view(text).substr(0, cut);
      const std::string_view back = std::string_view(text).substr(cut);
      RecordingField decoded, encoded;
      HexToText(front, back, decoded);
      TextToHex(front, back, encoded);
      // Comparing calls rather than joined text also catches a second end of line or a piece split
      // differently.
      ASSERT_EQ(decoded.calls, whole_decoded.calls) << text << " cut at " << cut;
      ASSERT_EQ(encoded.calls, whole_encoded.calls) << text << " cut at " << cut;
    }
    RecordingField decoded, encoded;
    // Through references of the interface type, the same calls now select the non-template
    // overloads, which run the templates over OutputField with virtual calls.
    OutputField &decoded_field = decoded, &encoded_field = encoded;
    HexToText(text, decoded_field);
    TextToHex(text, encoded_field);
    ASSERT_EQ(decoded.calls, whole_decoded.calls) << text;
    ASSERT_EQ(encoded.calls, whole_encoded.calls) << text;
  }
}

// A sink with room to write pieces in place, which it gives only for
// pieces of `size_` bytes and `room_` bytes at a time (none while 0), as a
// field's block does; Append gathers like a write and then offers room
// again. It keeps the pieces in order as RecordingField would get them.
class RoomField {
 public:
  explicit RoomField(std::size_t room) : room_(room) {}
  void Append(std::string_view piece) {
    text_ += piece;
    sizes_.push_back(piece.size());
    appends_++;
  }
  void EndLine() { ended_++; }
  std::span<char> PieceRoom(std::size_t size) {
    if (room_ == 0) return {};
    scratch_.assign(room_ - room_ % size, '?');
    size_ = size;
    return scratch_;
  }
  void Wrote(std::size_t bytes) {
    text_.append(scratch_, 0, bytes);
    for (std::size_t k = 0; k < bytes / size_; ++k) sizes_.push_back(size_);
  }
  // The pieces in order, cut by the sizes they came in.
  std::vector<std::string> Pieces() const {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    for (const std::size_t n : sizes_) {
      pieces.push_back(text_.substr(at, n));
      at += n;
    }
    return pieces;
  }
  int ended_ = 0, appends_ = 0;

 private:
  std::size_t room_, size_ = 0;
  std::string text_, scratch_;
  std::vector<std::size_t> sizes_;
};
static_assert(PieceRoomSink<RoomField>);

// The groups written in place are the encoding's, for every byte in every
// place of a text up to two wide steps long and past them; through a sink
// with room they are the pieces Append would have had, however much room
// it gives at a time (none, less than a group, a few groups, a lot),
// wherever the text is cut in two.
TEST(TextToHexTest, GroupsWrittenInPlaceAreTheAppendedOnes) {
  for (std::size_t n = 0; n <= 40; ++n) {
    for (int b = 0; b < 256; ++b) {
      std::string text(n + 3, '\x7F');
      for (std::size_t k = 0; k < n; ++k) text[k + 1] = static_cast<char>((b + 37 * k) % 256);
      std::string out(text.size() * CodeDigits, '?');
      EncodeGroups(text.data() + 1, n, out.data() + 4);
      std::string want;
      for (const std::string &group : reference::TextToHex(text.substr(1, n))) want += group;
      ASSERT_EQ(out.substr(4, n * CodeDigits), want) << n << " bytes from " << b;
      ASSERT_EQ(out.substr(0, 4), "????") << "wrote in front";
      ASSERT_EQ(out.substr(4 + n * CodeDigits), std::string(out.size() - 4 - n * CodeDigits, '?'))
          << "wrote behind " << n << " bytes";
    }
  }
  for (const std::size_t room :
       {std::size_t{0}, std::size_t{3}, std::size_t{4}, std::size_t{22}, std::size_t{1} << 16}) {
    for (const std::string &text : RandomTexts()) {
      for (const std::size_t cut : {std::size_t{0}, text.size() / 3, text.size()}) {
        RoomField field(room);
        TextToHex(std::string_view(text).substr(0, cut), std::string_view(text).substr(cut), field);
        ASSERT_EQ(field.Pieces(), reference::TextToHex(text)) << "room " << room << ": " << text;
        ASSERT_EQ(field.ended_, 1);
        // A sink that always has room for a group is never given one by
        // Append; one without room, every group.
        ASSERT_EQ(field.appends_, room >= 4 ? 0 : static_cast<int>(text.size())) << room;
      }
    }
  }
}

}  // namespace
}  // namespace lettermill
