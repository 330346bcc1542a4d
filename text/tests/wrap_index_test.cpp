#include "wrap_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "fit_scanner.h"
#include "memory_guard.h"
#include "reference_wrap.h"

namespace lettermill::text {
namespace {

// Every byte one pixel wide but 'W', which takes three, 'z', which takes
// none, and CR, which takes `cr` (one unless a row says): widths below are
// in pixels, so a width of 4 holds four narrow bytes.
AdvanceTable Advances(int cr = 1) {
  AdvanceTable a;
  a.fill(kAdvanceUnit);
  a['W'] = 3 * kAdvanceUnit;
  a['z'] = 0;
  a['\r'] = cr * kAdvanceUnit;
  return a;
}

using lettermill::testing::ReferenceStarts;

// `n` bytes drawn from `alphabet`.
std::string RandomBytes(std::mt19937 &rng, std::string_view alphabet, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
  return s;
}

std::int64_t Px(int pixels) { return std::int64_t{pixels} * kAdvanceUnit; }

GapBuffer BufferOf(std::string_view bytes) {
  GapBuffer b;
  b.Insert(0, bytes);
  return b;
}

std::vector<std::size_t> Starts(const WrapIndex &index) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < index.LineCount(); ++i) starts.push_back(index.LineStart(i));
  return starts;
}

// Where two lists of starts part, for failure messages.
std::string Parting(const std::vector<std::size_t> &got, const std::vector<std::size_t> &want) {
  std::size_t k = 0;
  while (k < got.size() && k < want.size() && got[k] == want[k]) ++k;
  return "line " + std::to_string(k) + ": " +
         (k < got.size() ? std::to_string(got[k]) : std::string("none")) + " instead of " +
         (k < want.size() ? std::to_string(want[k]) : std::string("none"));
}

std::vector<std::size_t> FreshStarts(const GapBuffer &text, std::int64_t width, int cr = 1) {
  WrapIndex fresh;
  fresh.Rebuild(text, Advances(cr), width);
  return Starts(fresh);
}

std::vector<std::string> Lines(const std::string &text, const WrapIndex &index) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < index.LineCount(); ++i) {
    lines.push_back(text.substr(index.LineStart(i), index.LineEnd(i) - index.LineStart(i)));
  }
  return lines;
}

// Every case runs in each form of the fit scan this processor has, so that
// a fault in one form shows on any machine that runs it.
std::string FormName(FitScan form) { return form == FitScan::kWidest ? "Widest" : "Scalar"; }
struct FormNamer {
  std::string operator()(const ::testing::TestParamInfo<FitScan> &info) const {
    return FormName(info.param);
  }
};

class ScanForms : public ::testing::TestWithParam<FitScan> {
 protected:
  void SetUp() override { SetFitScan(GetParam()); }
  void TearDown() override { SetFitScan(FitScan::kWidest); }
};

class RewrapRandom : public ScanForms {};
class RewrapSteps : public ScanForms {};
class WrapRuns : public ScanForms {};
class Appends : public ScanForms {};
class Lookups : public ScanForms {};

// A table of cases, each in each form.
template <typename Case>
class CasesInEachForm : public ::testing::TestWithParam<std::tuple<Case, FitScan>> {
 protected:
  void SetUp() override { SetFitScan(std::get<1>(this->GetParam())); }
  void TearDown() override { SetFitScan(FitScan::kWidest); }
  const Case &TheCase() const { return std::get<0>(this->GetParam()); }
};

// "name of the case" in form F as name_of_the_case_F.
template <typename Info>
std::string CaseName(const Info &info) {
  std::string name;
  for (const char ch : std::string(std::get<0>(info.param).name)) {
    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  }
  return name + "_" + FormName(std::get<1>(info.param));
}

struct WrapCase {
  const char *name;
  std::string text;
  int width;
  std::vector<std::string> lines;
  int cr_width = 1;
};

const WrapCase kWrapCases[] = {
    {"empty text is one empty line", "", 10, {""}},
    {"short text is one line", "abc", 10, {"abc"}},
    {"a word that ends exactly at the edge stays", "aaa bbb ccc", 7, {"aaa bbb ", "ccc"}},
    {"breaks behind the last space that fits", "aaa bbb ccc", 5, {"aaa ", "bbb ", "ccc"}},
    {"a word wider than the field breaks at the edge", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
    {"a long word goes to a line of its own first", "ab cdefghij", 4, {"ab ", "cdef", "ghij"}},
    {"trailing spaces hang past the edge", "ab     cd", 4, {"ab     ", "cd"}},
    {"spaces at the very start keep their line", "   abc", 2, {"   ", "ab", "c"}},
    {"a no-break space does not break",
     "ab\xA0"
     "cd",
     3,
     {"ab\xA0", "cd"}},
    {"CR LF ends a line and belongs to it", "ab\r\ncd", 10, {"ab\r\n", "cd"}},
    {"CR LF takes no room", "abcd\r\nef", 4, {"abcd\r\n", "ef"}},
    {"text ending in CR LF has an empty last line", "ab\r\n", 10, {"ab\r\n", ""}},
    {"CR LF alone", "\r\n", 10, {"\r\n", ""}},
    {"empty lines between breaks", "\r\n\r\na", 10, {"\r\n", "\r\n", "a"}},
    {"lone CR is a visible byte", "a\rb", 10, {"a\rb"}},
    {"lone LF is a visible byte", "a\nb", 10, {"a\nb"}},
    {"LF CR is two lone bytes", "a\n\rb", 10, {"a\n\rb"}},
    {"CR before CR LF is lone", "a\r\r\nb", 10, {"a\r\r\n", "b"}},
    {"lone CR at the end takes room", "abc\r", 3, {"abc", "\r"}},
    {"lone CR inside a long word breaks like a letter", "ab\rcd", 2, {"ab", "\rc", "d"}},
    {"zero width puts one byte on a line", "abc", 0, {"a", "b", "c"}},
    {"zero width keeps spaces with their word", "a b", 0, {"a ", "b"}},
    {"zero width CR LF", "a\r\nb", 0, {"a\r\n", "b"}},
    {"wide glyphs", "WWa", 4, {"W", "Wa"}},
    {"a glyph wider than the field still takes a line", "aWa", 2, {"a", "W", "a"}},
    {"a run of digits breaks every width",
     std::string(25, '7'),
     10,
     {std::string(10, '7'), std::string(10, '7'), std::string(5, '7')}},
    {"a run behind spaces breaks behind them first",
     "ab " + std::string(12, '7'),
     5,
     {"ab ", "77777", "77777", "77"}},
    {"a run of wide glyphs takes a line each when none fits", "aWWW", 2, {"a", "W", "W", "W"}},
    {"bytes of no advance all fit behind the one that broke", "Wzzz", 0, {"W", "zzz"}},
    // A lone CR at the end that does not fit breaks behind the space run
    // and again at itself: the end adds two starts, which the next byte
    // takes back.
    {"a wide lone CR at the end ends the line twice", " i\r", 7, {" ", "i", "\r"}, 7},
    {"the byte after a wide lone CR joins it", " i\rx", 7, {" ", "i", "\r", "x"}, 7},
    {"an LF after a wide CR takes back both breaks", " i\r\nx", 7, {" i\r\n", "x"}, 7},
};

class WrapPoints : public CasesInEachForm<WrapCase> {};

TEST_P(WrapPoints, FromScratch) {
  const WrapCase &c = TheCase();
  WrapIndex index;
  index.Rebuild(BufferOf(c.text), Advances(c.cr_width), Px(c.width));
  EXPECT_EQ(Lines(c.text, index), c.lines);
}

// Appending the text byte by byte gives the same lines as laying it out
// whole: the open last line, a CR waiting for its LF, and all.
TEST_P(WrapPoints, AppendedByteByByte) {
  const WrapCase &c = TheCase();
  WrapIndex index;
  GapBuffer text;
  index.Rebuild(text, Advances(c.cr_width), Px(c.width));
  for (const char b : c.text) {
    const std::string_view piece(&b, 1);
    const std::size_t needed = index.AppendNeeded(text, piece);
    index.Reserve(needed);
    const std::size_t old_size = text.size();
    text.Insert(old_size, piece);
    index.ApplyAppend(text, old_size);
    ASSERT_EQ(index.LineCount(), needed);
    ASSERT_EQ(Starts(index), FreshStarts(text, Px(c.width), c.cr_width)) << text.size();
  }
  EXPECT_EQ(Lines(c.text, index), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Table, WrapPoints,
                         ::testing::Combine(::testing::ValuesIn(kWrapCases),
                                            ::testing::ValuesIn(FitScansHere())),
                         [](const auto &info) { return CaseName(info); });

struct EditCase {
  const char *name;
  std::string before;
  std::size_t pos, removed;
  std::string inserted;
  int width;
  int cr_width = 1;
};

const EditCase kEditCases[] = {
    {"typing pushes words down a paragraph", "aaa bbb ccc ddd eee", 1, 0, "xx", 8},
    {"deleting a space joins two words", "aaa bbb ccc ddd", 3, 1, "", 8},
    {"a shorter first word pulls up the line before", "aaaa bbbbbb cc", 5, 3, "", 6},
    {"LF behind a CR makes a break", "ab\rcd", 3, 0, "\n", 10},
    {"deleting the LF of CR LF joins lines", "ab\r\ncd\r\nef", 3, 1, "", 10},
    {"inserting between CR and LF parts them", "ab\r\ncd", 3, 0, "x", 10},
    {"typing at the end of the text", "ab\r\ncd", 6, 0, "efgh", 3},
    {"LF at the end after a lone CR", "abc\r", 4, 0, "\n", 3},
    {"deleting everything", "aaa bbb\r\nccc", 0, 12, "", 4},
    {"inserting into the empty text", "", 0, 0, "aaa bbb\r\nccc", 4},
    {"a keystroke at the start of a long word", std::string(100, '7'), 0, 0, "x", 8},
    {"deleting at the start of a long word", std::string(100, '7'), 0, 1, "", 8},
    {"replacing a word in the middle", "one two three four five six", 8, 5, "3", 9},
    {"edit in the last line", "aaa\r\nbbb ccc", 9, 3, "dddddd", 4},
    {"breaks far behind the edit are kept", "a b c d e f g h i j k l m n o p", 0, 1, "WW", 3},
    // " i\r" + "x" wraps as " ", "i", "\r", "x": the CR breaks behind the
    // space and again at itself, both decided by the byte after it. An LF
    // there takes back the break two lines before the CR's own.
    {"an LF behind a wide CR takes back the break two lines up", " i\rx", 3, 0, "\n", 7, 7},
    {"deleting the byte behind a wide CR keeps both breaks", " i\rxy", 3, 1, "", 7, 7},
};

class Rewrap : public CasesInEachForm<EditCase> {};

TEST_P(Rewrap, MatchesLayoutFromScratch) {
  const EditCase &c = TheCase();
  GapBuffer text = BufferOf(c.before);
  WrapIndex index;
  index.Rebuild(text, Advances(c.cr_width), Px(c.width));
  text.Replace(c.pos, c.removed, c.inserted);
  const std::size_t needed = index.EditNeeded(text, c.pos, c.removed, c.inserted.size());
  index.Reserve(needed);
  index.ApplyEdit(text, c.pos, c.removed, c.inserted.size());
  EXPECT_EQ(Starts(index), FreshStarts(text, Px(c.width), c.cr_width));
  EXPECT_LE(index.LineCount(), needed);
  // Appends afterwards still continue the right last line.
  const std::size_t old_size = text.size();
  index.Reserve(index.AppendNeeded(text, "zz zz"));
  text.Insert(old_size, "zz zz");
  index.ApplyAppend(text, old_size);
  EXPECT_EQ(Starts(index), FreshStarts(text, Px(c.width), c.cr_width));
}

INSTANTIATE_TEST_SUITE_P(Table, Rewrap,
                         ::testing::Combine(::testing::ValuesIn(kEditCases),
                                            ::testing::ValuesIn(FitScansHere())),
                         [](const auto &info) { return CaseName(info); });

// Inserts, deletes, replacements and appends at random places over a text
// of words, spaces, lone and paired CR and LF; after each, the index must
// be the one a fresh layout makes.
TEST_P(RewrapRandom, EditsAndAppendsMatchLayoutFromScratch) {
  std::mt19937 rng(20240607);
  const std::string alphabet = "aab  W\r\n";
  auto random_bytes = [&](std::size_t n) { return RandomBytes(rng, alphabet, n); };
  // A CR as wide as the field breaks twice when it waits at the end.
  for (const auto &[width, cr] :
       {std::pair{0, 1}, {1, 1}, {3, 1}, {7, 1}, {16, 1}, {7, 7}, {3, 4}}) {
    GapBuffer text = BufferOf(random_bytes(300));
    WrapIndex index;
    index.Rebuild(text, Advances(cr), Px(width));
    for (int step = 0; step < 1500; ++step) {
      const std::size_t size = text.size();
      if (rng() % 5 == 0) {
        const std::string piece = random_bytes(rng() % 6);
        const std::size_t needed = index.AppendNeeded(text, piece);
        index.Reserve(needed);
        text.Insert(size, piece);
        index.ApplyAppend(text, size);
        ASSERT_EQ(index.LineCount(), needed) << "append, width " << width << ", step " << step;
      } else {
        const std::size_t pos = size ? rng() % (size + 1) : 0;
        const std::size_t removed =
            std::min<std::size_t>(rng() % 7 == 0 ? rng() % 60 : rng() % 5, size - pos);
        const std::string inserted = random_bytes(rng() % 5 == 0 ? rng() % 40 : rng() % 3);
        text.Replace(pos, removed, inserted);
        // Half of them write what the reservation found, half wrap again.
        const std::size_t needed = step % 2 ? index.ReserveEdit(text, pos, removed, inserted.size())
                                            : index.EditNeeded(text, pos, removed, inserted.size());
        if (step % 2 == 0) index.Reserve(needed);
        index.ApplyEdit(text, pos, removed, inserted.size());
        ASSERT_LE(index.LineCount(), needed) << "width " << width << ", step " << step;
      }
      const auto got = Starts(index), want = FreshStarts(text, Px(width), cr);
      if (got != want) {
        std::size_t k = 0;
        while (k < got.size() && k < want.size() && got[k] == want[k]) ++k;
        std::string around = text.Copy(k > 3 ? want[k - 3] : 0, 20);
        for (char &ch : around) ch = ch == '\r' ? 'R' : ch == '\n' ? 'N' : ch;
        FAIL() << "width " << width << ", CR " << cr << ", step " << step << ", line " << k
               << " got " << (k < got.size() ? got[k] : 0) << " want "
               << (k < want.size() ? want[k] : 0) << " near [" << around << "]";
      }
    }
  }
}

// With a budget, a re-wrap may stop short and leave lines to re-wrap
// later; edits can come in between. Whenever nothing is left, and once it
// has all been re-wrapped, the index is the one a fresh layout makes.
TEST_P(RewrapRandom, BudgetedEditsCatchUp) {
  std::mt19937 rng(77);
  const std::string alphabet = "7777777a  W\r\n";
  auto random_bytes = [&](std::size_t n) { return RandomBytes(rng, alphabet, n); };
  auto catch_up = [](WrapIndex &index, const GapBuffer &text, std::size_t budget) {
    const std::size_t needed = index.ContinueNeeded(text, budget);
    index.Reserve(needed);
    index.ApplyContinue(text, budget);
    // A step costs its budget, however many edits left work behind: the
    // lines that lead up to the first seam, then the budget.
    EXPECT_LE(index.LastWrittenLines(), budget + 4);
    return needed;
  };
  for (const int width : {0, 4, 9}) {
    GapBuffer text = BufferOf(std::string(400, '7') + random_bytes(200));
    WrapIndex index;
    index.Rebuild(text, Advances(), Px(width));
    int caught_up = 0;
    for (int step = 0; step < 1500; ++step) {
      const std::size_t size = text.size();
      const std::size_t budget = 1 + rng() % 3;
      const int what = rng() % 6;
      if (what == 0 && index.Pending()) {
        // Idle time between keys: a few steps, each of its budget.
        for (int idle = rng() % 8; idle >= 0 && index.Pending(); --idle) {
          const std::size_t needed = catch_up(index, text, budget);
          ASSERT_LE(index.LineCount(), needed);
        }
      } else if (what == 1) {
        const std::string piece = random_bytes(rng() % 6);
        const std::size_t needed = index.AppendNeeded(text, piece);
        index.Reserve(needed);
        text.Insert(size, piece);
        index.ApplyAppend(text, size);
        ASSERT_EQ(index.LineCount(), needed);
      } else {
        const std::size_t pos = size ? rng() % (size + 1) : 0;
        const std::size_t removed = std::min<std::size_t>(rng() % 4, size - pos);
        const std::string inserted = random_bytes(rng() % 4);
        text.Replace(pos, removed, inserted);
        const std::size_t needed = index.ReserveEdit(text, pos, removed, inserted.size(), budget);
        // Asked about another edit in between, or reserving again, the
        // index wraps again rather than write what it found for this one.
        if (rng() % 4 == 0) (void)index.EditNeeded(text, 0, 0, 0, budget);
        if (rng() % 4 == 0) index.Reserve(needed);
        index.ApplyEdit(text, pos, removed, inserted.size(), budget);
        ASSERT_LE(index.LineCount(), needed);
      }
      if (!index.Pending()) {
        ++caught_up;
        ASSERT_EQ(Starts(index), FreshStarts(text, Px(width)))
            << "width " << width << ", step " << step << ", what " << what << ", "
            << Parting(Starts(index), FreshStarts(text, Px(width)));
      }
      if (step % 100 == 99) {
        while (index.Pending()) catch_up(index, text, 5);
        ASSERT_EQ(Starts(index), FreshStarts(text, Px(width)))
            << "width " << width << ", step " << step;
      }
    }
    EXPECT_GT(caught_up, 100);
  }
}

// Types `bytes` at the start of `text` with a `budget`, as the output field
// takes a key.
void TypeAtStart(GapBuffer &text, WrapIndex &index, std::string_view bytes, std::size_t budget) {
  text.Insert(0, bytes);
  index.Reserve(index.EditNeeded(text, 0, 0, bytes.size(), budget));
  index.ApplyEdit(text, 0, 0, bytes.size(), budget);
}

// A keystroke at the start of one long word moves every wrap behind it:
// with a budget the edit stops a few lines on, and catching up finishes it.
TEST_P(RewrapSteps, BudgetStopsALongWordsCascade) {
  GapBuffer text = BufferOf(std::string(1000, '7'));
  WrapIndex index;
  index.Rebuild(text, Advances(), Px(10));
  TypeAtStart(text, index, "x", 3);
  ASSERT_TRUE(index.Pending());
  // The first lines are right already.
  for (std::size_t i = 0; i <= 3; ++i) EXPECT_EQ(index.LineStart(i), 10 * i);
  while (index.Pending()) {
    index.Reserve(index.ContinueNeeded(text, 7));
    index.ApplyContinue(text, 7);
  }
  EXPECT_EQ(Starts(index), FreshStarts(text, Px(10)));
}

// Keys typed in front of one long word, with idle steps between them: each
// key leaves a seam a few lines on, and each step of the idle re-wrap costs
// its budget of lines, however many seams the keys have left, until the
// layout is the one a fresh wrap makes.
TEST_P(RewrapSteps, IdleStepsCostTheirBudgetAfterManyEdits) {
  GapBuffer text = BufferOf(std::string(30000, '7'));
  WrapIndex index;
  index.Rebuild(text, Advances(), Px(10));
  constexpr std::size_t kKeyBudget = 16, kIdleBudget = 100;
  auto step = [&] {
    index.Reserve(index.ContinueNeeded(text, kIdleBudget));
    const std::size_t before = index.LineCount();
    index.ApplyContinue(text, kIdleBudget);
    EXPECT_LE(index.LastWrittenLines(), kIdleBudget + 4);
    EXPECT_LE(index.LineCount(), before + kIdleBudget + 4);
  };
  // Keys at the front and in the middle, one or two idle steps apart.
  const std::size_t places[] = {0, 0, 15000, 1, 0, 7000, 0, 0, 2, 29000, 0};
  for (std::size_t k = 0; k < std::size(places); ++k) {
    text.Insert(places[k], "x");
    index.Reserve(index.EditNeeded(text, places[k], 0, 1, kKeyBudget));
    index.ApplyEdit(text, places[k], 0, 1, kKeyBudget);
    EXPECT_LE(index.LastWrittenLines(), kKeyBudget + 4);
    ASSERT_TRUE(index.Pending());
    for (std::size_t i = 0; i <= k % 2; ++i) step();
  }
  int steps = 0;
  while (index.Pending()) {
    step();
    ASSERT_LT(++steps, 200);
  }
  EXPECT_EQ(Starts(index), FreshStarts(text, Px(10)));
  // Every line of the 3,000 moved once or a few times, not once per key.
  EXPECT_LT(steps, 3000 / static_cast<int>(kIdleBudget) * 3);
}

// Runs of one advance are laid out by arithmetic and runs of spaces at
// once; either way the starts are the ones the rules give byte by byte.
TEST_P(WrapRuns, RunsMatchTheRulesByteByByte) {
  std::mt19937 rng(848);
  const std::string alphabets[] = {"77777777 W", "7zzz7 \r\n", "ab  \r7W\n", "7777777777777z"};
  for (const std::string &alphabet : alphabets) {
    for (int round = 0; round < 300; ++round) {
      std::string bytes;
      for (std::size_t n = rng() % 200; n > 0; --n) bytes += alphabet[rng() % alphabet.size()];
      const int width = static_cast<int>(rng() % 12) - 1, cr = 1 + static_cast<int>(rng() % 6);
      WrapIndex index;
      index.Rebuild(BufferOf(bytes), Advances(cr), Px(width));
      ASSERT_EQ(Starts(index), ReferenceStarts(bytes, Advances(cr), Px(width)))
          << "width " << width << ", CR " << cr << ", " << round;
    }
  }
}

// A long run of digits with one other byte in it, every byte value at
// places on either side of a wide step's edge, under a table where a third
// of the bytes share the digits' advance: the run ends at the byte exactly
// when its advance is another.
TEST_P(WrapRuns, ARunOfDigitsEndsAtAByteOfAnotherAdvance) {
  AdvanceTable advances;
  for (std::size_t b = 0; b < advances.size(); ++b) {
    advances[b] = static_cast<std::int32_t>((b % 3 + 1) * kAdvanceUnit);
  }
  advances['0'] = kAdvanceUnit;
  for (int value = 0; value < 256; ++value) {
    for (const std::size_t at : {0, 7, 31, 32, 95, 160, 299}) {
      std::string bytes(300, '0');
      bytes[at] = static_cast<char>(value);
      for (const int width : {7, 64}) {
        WrapIndex index;
        index.Rebuild(BufferOf(bytes), advances, Px(width));
        ASSERT_EQ(Starts(index), ReferenceStarts(bytes, advances, Px(width)))
            << "byte " << value << " at " << at << ", width " << width;
      }
    }
  }
}

// A run's blocks: long words of bytes of mixed advances, which are summed
// several at a time, at widths that hold many of them, appended in blocks
// of any size. However the append finds its starts (kept from the count
// before it, or wrapped again because the count was for other bytes or the
// index changed since), they are the ones the rules give byte by byte.
TEST_P(Appends, BlocksOfMixedAdvancesMatchTheRules) {
  enum class Before { kCount, kCountOtherBytesFirst, kCountThenEdit, kNoCount };
  struct Row {
    const char *name;
    Before before;
  };
  const Row rows[] = {
      {"the count for the block", Before::kCount},
      {"a count for other bytes, then the block's", Before::kCountOtherBytesFirst},
      {"the count, then an edit in front", Before::kCountThenEdit},
      {"no count, room reserved", Before::kNoCount},
  };
  const std::string alphabets[] = {"aWaWzaaWa7", "aaaaaaaaaaaa aWWa\r\naz", "7W7W7W7\r7",
                                   "zzzzzzzzzzzzW"};
  std::mt19937 rng(1251);
  for (const Row &row : rows) {
    for (const std::string &alphabet : alphabets) {
      for (const int width : {0, 5, 9, 17, 33, 64}) {
        const int cr = 1 + static_cast<int>(rng() % 8);
        GapBuffer text;
        WrapIndex index;
        index.Rebuild(text, Advances(cr), Px(width));
        std::string all;
        for (int block = 0; block < 40; ++block) {
          std::string piece;
          for (std::size_t n = 1 + rng() % 300; n > 0; --n) {
            piece += alphabet[rng() % alphabet.size()];
          }
          std::size_t needed = 0;
          switch (row.before) {
            case Before::kCount:
              needed = index.AppendNeeded(text, piece);
              break;
            case Before::kCountOtherBytesFirst:
              index.AppendNeeded(text, std::string(piece.size() + 3, 'W'));
              needed = index.AppendNeeded(text, piece);
              break;
            case Before::kCountThenEdit:
              needed = index.AppendNeeded(text, piece);
              index.Edit(text, 0, 0, 0);
              break;
            case Before::kNoCount:
              needed = index.LineCount() + piece.size() + 2;
              break;
          }
          index.Reserve(needed);
          const std::size_t old_size = text.size();
          text.Insert(old_size, piece);
          all += piece;
          index.ApplyAppend(text, old_size);
          const auto want = ReferenceStarts(all, Advances(cr), Px(width));
          ASSERT_EQ(Starts(index), want)
              << row.name << ", " << alphabet << ", width " << width << ", block " << block << ", "
              << Parting(Starts(index), want);
          if (row.before != Before::kNoCount) {
            ASSERT_EQ(index.LineCount(), needed) << row.name;
          }
        }
      }
    }
  }
}

// `bytes` appended to the empty `text` in blocks of 1 to `most` bytes, as a
// run appends them, with `index` laid out at `width` first.
void AppendInBlocks(GapBuffer &text, WrapIndex &index, std::string_view bytes,
                    const AdvanceTable &advances, std::int64_t width, std::size_t most,
                    std::mt19937 &rng) {
  index.Rebuild(text, advances, width);
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min<std::size_t>(1 + rng() % most, bytes.size() - at);
    const std::string_view block = bytes.substr(at, n);
    index.Reserve(index.AppendNeeded(text, block));
    text.Insert(at, block);
    index.ApplyAppend(text, at);
    at += n;
  }
}

// A proportional font as the window's is for hex: the digits share one
// advance, the letters A-F each have their own, wider or narrower; a space,
// CR and LF of their own.
AdvanceTable HexFont() {
  AdvanceTable advances;
  advances.fill(447);
  const std::int32_t letters[] = {481, 482, 491, 542, 444, 404};
  for (int k = 0; k < 6; ++k) advances['A' + k] = letters[k];
  advances[' '] = 223;
  advances['\r'] = 422;
  advances['\n'] = 422;
  return advances;
}

// Lines of hex in a proportional font: the digits share one advance, the
// letters A-F each have their own, wider or narrower, as in the window's
// font, at widths of tens of groups; with spaces, lone CRs and CR LFs
// among them now and then, appended in blocks of any size and then laid
// out afresh at another width; now and then a byte of the hex digits' rows
// that is not one ('G', ':'). The starts are the ones the rules give byte
// by byte, summed 32 bytes at a time and by pairs; where one advance is too
// large for the pairs, without them; where a byte of the rows is too much
// wider than the digits for the 32-byte sums, or needs the machine, by
// pairs around it; where a hex letter is, by pairs alone.
TEST_P(Appends, HexInAProportionalFontMatchesTheRules) {
  struct Row {
    const char *name;
    std::int32_t tilde;  // the advance of '~'
    unsigned char byte;  // and of this byte
    std::int32_t advance;
  };
  const Row rows[] = {
      {"advances the pairs hold", 447, 'G', 481},
      {"one advance too large for the pairs", 0x4000, 'G', 481},
      {"a byte of the rows far wider than the digits", 447, 'G', 447 + 400},
      {"a byte of the rows that needs the machine", 447, ':', -64},
      {"a hex letter far wider than the digits", 447, 'E', 447 + 400},
  };
  AdvanceTable advances = HexFont();
  std::mt19937 rng(848);
  std::string hex;
  while (hex.size() < 400'000) {
    const unsigned r = rng() % 1000;
    if (r == 0) {
      hex += "\r\n";
    } else if (r == 1) {
      hex += '\r';
    } else if (r == 2) {
      hex += ' ';
    } else if (r == 3) {
      hex += '~';
    } else if (r == 4) {
      hex += 'G';
    } else if (r == 5) {
      hex += ':';
    } else {
      const unsigned code = rng() % 2 ? 0x410 + rng() % 64 : rng() % 0x10000;
      for (int place = 3; place >= 0; --place) hex += "0123456789ABCDEF"[code >> (4 * place) & 15];
    }
  }
  const AdvanceTable font = advances;
  for (const Row &row : rows) {
    advances = font;
    advances['~'] = row.tilde;
    advances[row.byte] = row.advance;
    for (const std::int64_t width : {std::int64_t{31744}, std::int64_t{447 * 16},
                                     std::int64_t{447 * 16 + 1}, std::int64_t{5000}}) {
      GapBuffer text;
      WrapIndex index;
      // Blocks up to 40,000 bytes: the long ones have the sums of pairs
      // made, and every block behind them is summed by pairs too.
      AppendInBlocks(text, index, hex, advances, width, 40'000, rng);
      const auto want = ReferenceStarts(hex, advances, width);
      ASSERT_EQ(Starts(index), want)
          << row.name << ", width " << width << ", " << Parting(Starts(index), want);
      const std::int64_t other = width + 447 * 3;
      index.Rebuild(text, advances, other);
      const auto again = ReferenceStarts(hex, advances, other);
      ASSERT_EQ(Starts(index), again)
          << row.name << ", width " << other << ", " << Parting(Starts(index), again);
    }
  }
}

// A line of hex with no space on it, as an encoding run writes it, breaks
// where it reaches the edge, a batch of lines found at a time by the sums
// of hex rows: at widths that put the edge at each byte of an eight, below
// the narrowest byte (every byte a line of its own) and at none; with the
// text appended whole, in groups of four and in blocks of any size; and
// with a space, a CR or a byte outside the rows in front, which the lines
// behind it must not lose. The starts are the ones the rules give.
TEST_P(Appends, LinesOfHexBreakAtTheEdgeAsTheRulesSay) {
  const AdvanceTable advances = HexFont();
  std::mt19937 rng(1040);
  std::string hex;
  while (hex.size() < 6'000) {
    const unsigned code = rng() % 2 ? 0x410 + rng() % 64 : rng() % 0x80;
    for (int place = 3; place >= 0; --place) hex += "0123456789ABCDEF"[code >> (4 * place) & 15];
  }
  struct Row {
    const char *name;
    std::string front;   // in front of the hex
    std::size_t pieces;  // the size of each append; 0 for blocks of any size
  };
  const Row rows[] = {
      {"the text whole", "", 100'000}, {"groups of four", "", 4},
      {"blocks of any size", "", 0},   {"a space on the first line", "ab ", 0},
      {"a lone CR in front", "\r", 4}, {"a byte outside the rows in front", "~~", 0},
  };
  std::vector<std::int64_t> widths = {-1, 0, 1, 403, 404, 447 * 33, 447 * 64 + 1, 100'000'000};
  for (std::int64_t w = 447 * 12; w < 447 * 12 + 8 * 550; w += 97) widths.push_back(w);
  for (const Row &row : rows) {
    const std::string all = row.front + hex;
    for (const std::int64_t width : widths) {
      GapBuffer text;
      WrapIndex index;
      if (row.pieces == 0) {
        AppendInBlocks(text, index, all, advances, width, 700, rng);
      } else {
        index.Rebuild(text, advances, width);
        for (std::size_t at = 0; at < all.size(); at += row.pieces) {
          const std::string_view piece = std::string_view(all).substr(at, row.pieces);
          index.Reserve(index.AppendNeeded(text, piece));
          text.Insert(at, piece);
          index.ApplyAppend(text, at);
        }
      }
      const auto want = ReferenceStarts(all, advances, width);
      ASSERT_EQ(Starts(index), want)
          << row.name << ", width " << width << ", " << Parting(Starts(index), want);
    }
  }
}

// Prose in a proportional font, as a decoding run writes it: words of
// letters that each have an advance of their own, one to three spaces
// between them, now and then a word wider than the field, a CR LF, a lone
// CR, a byte of no advance or one of negative advance, appended in blocks
// of any size and then laid out afresh at another width. The words are
// summed eight bytes at a time with the spaces among them, and the last
// space found afterwards; the starts are the ones the rules give byte by
// byte.
TEST_P(Appends, ProseInAProportionalFontMatchesTheRules) {
  AdvanceTable advances;
  for (std::size_t b = 0; b < advances.size(); ++b) {
    advances[b] = static_cast<std::int32_t>(300 + b * 37 % 401);
  }
  advances[' '] = 223;
  advances['\r'] = 422;
  advances['\x01'] = 0;
  advances['\x02'] = -64;
  std::mt19937 rng(1251);
  std::string prose;
  while (prose.size() < 200'000) {
    const unsigned r = rng() % 200;
    const std::size_t letters = r == 0 ? 40 + rng() % 200 : 1 + rng() % 12;
    for (std::size_t n = 0; n < letters; ++n) {
      prose += static_cast<char>(rng() % 2 ? 0xC0 + rng() % 64 : 'a' + rng() % 26);
    }
    if (r == 1) prose += "\r\n";
    if (r == 2) prose += '\r';
    if (r == 3) prose += '\x01';
    if (r == 4) prose += '\x02';
    prose.append(1 + (rng() % 8 == 0 ? rng() % 3 : 0), ' ');
  }
  for (const std::int64_t width : {std::int64_t{0}, std::int64_t{2000}, std::int64_t{31744},
                                   std::int64_t{31744 + 223}, std::int64_t{100'000}}) {
    GapBuffer text;
    WrapIndex index;
    AppendInBlocks(text, index, prose, advances, width, 20'000, rng);
    const auto want = ReferenceStarts(prose, advances, width);
    ASSERT_EQ(Starts(index), want) << "width " << width << ", " << Parting(Starts(index), want);
    const std::int64_t other = width + 301;
    index.Rebuild(text, advances, other);
    const auto again = ReferenceStarts(prose, advances, other);
    ASSERT_EQ(Starts(index), again) << "width " << other << ", " << Parting(Starts(index), again);
  }
}

// The caret's x and the place under a point, on lines whose spaces hang far
// past the edge, against sums from the line's start; pending lines too,
// which may hold more than a whole wrap would put on them.
TEST_P(Lookups, XAndPositionOnLinesOfHangingSpaces) {
  std::mt19937 rng(1251);
  const std::string alphabet = "a7     W\r\nz";
  for (int round = 0; round < 200; ++round) {
    std::string bytes = round % 3 == 0 ? std::string(rng() % 300, ' ') : "";
    for (std::size_t n = rng() % 120; n > 0; --n) bytes += alphabet[rng() % alphabet.size()];
    if (round % 2) bytes += std::string(rng() % 200, ' ') + (rng() % 2 ? "\r\n" : "");
    GapBuffer text = BufferOf(bytes);
    const int width = static_cast<int>(rng() % 10) - 1;  // below 0, nothing fits
    // Spaces two pixels wide, so that a byte taken for one shows.
    AdvanceTable advances = Advances(rng() % 2 ? 1 : 3);
    advances[' '] = Px(2);
    WrapIndex index;
    index.Rebuild(text, advances, Px(width));
    if (round % 4 == 1 && text.size() > 10) {
      // A key with a budget of one line leaves the lines behind pending.
      text.Insert(0, "77");
      bytes.insert(0, "77");
      index.Reserve(index.EditNeeded(text, 0, 0, 2, 1));
      index.ApplyEdit(text, 0, 0, 2, 1);
    }
    for (std::size_t pos = 0; pos <= bytes.size(); ++pos) {
      const std::size_t start = index.LineStart(index.LineOf(pos));
      ASSERT_EQ(index.XOf(text, pos),
                WidthOf(advances, std::string_view(bytes).substr(start, pos - start)))
          << round << " at " << pos;
    }
    for (std::size_t line = 0; line < index.LineCount(); ++line) {
      const std::size_t start = index.LineStart(line), last = index.LastCaretPos(text, line);
      for (const std::int64_t x : {std::int64_t{-3}, Px(1) / 2, Px(width), Px(width) + 31,
                                   Px(width + 7), Px(150), Px(100000)}) {
        std::size_t want = last;
        std::int64_t pen = 0;
        for (std::size_t p = start; p < last; ++p) {
          const std::int64_t a = advances[static_cast<unsigned char>(bytes[p])];
          if (x < pen + a / 2) {
            want = p;
            break;
          }
          pen += a;
        }
        ASSERT_EQ(index.PositionAt(text, line, x), want) << round << " line " << line << " x " << x;
      }
    }
  }
}

// The room for an edit, counted before the text changes, is the room
// counted after it; the edit then needs nothing more, and lays the text out
// as a fresh wrap does.
TEST_P(RewrapRandom, RoomCountedBeforeTheEditIsTheRoomAfterIt) {
  std::mt19937 rng(17);
  const std::string alphabet = "7777777a  W\r\n";
  auto random_bytes = [&](std::size_t n) { return RandomBytes(rng, alphabet, n); };
  for (const int width : {0, 3, 10}) {
    GapBuffer text = BufferOf(std::string(300, '7') + random_bytes(300));
    WrapIndex index;
    index.Rebuild(text, Advances(), Px(width));
    for (int step = 0; step < 1000; ++step) {
      const std::size_t size = text.size();
      const std::size_t pos = rng() % (size + 1);
      const std::size_t removed = std::min<std::size_t>(rng() % 8, size - pos);
      const std::string inserted = random_bytes(rng() % 5 == 0 ? rng() % 200 : rng() % 4);
      const std::size_t budget = rng() % 2 ? WrapIndex::kWhole : 1 + rng() % 4;
      const std::size_t before = index.ReserveReplace(text, pos, removed, inserted, budget);
      const std::size_t room = index.capacity();
      text.Replace(pos, removed, inserted);
      ASSERT_EQ(index.EditNeeded(text, pos, removed, inserted.size(), budget), before) << step;
      index.ApplyEdit(text, pos, removed, inserted.size(), budget);
      ASSERT_LE(index.LineCount(), before);
      ASSERT_EQ(index.capacity(), room);
      while (index.Pending()) {
        index.Reserve(index.ContinueNeeded(text, 3));
        index.ApplyContinue(text, 3);
      }
      ASSERT_EQ(Starts(index), FreshStarts(text, Px(width))) << "width " << width << ", " << step;
    }
  }
}

// An edit that was counted and then failed, and another of the same shape
// with other bytes: the index lays out the bytes that went in.
TEST_P(RewrapSteps, ACountForAFailedEditIsNotReused) {
  GapBuffer text;
  WrapIndex index;
  index.Rebuild(text, Advances(), Px(3));
  index.ReserveReplace(text, 0, 0, "    ");
  // The text's own growth failed here; the field goes on with other bytes.
  const std::size_t needed = index.ReplaceNeeded(text, 0, 0, "7777");
  index.Reserve(needed);
  text.Insert(0, "7777");
  EXPECT_EQ(index.EditNeeded(text, 0, 0, 4), needed);
  index.ApplyEdit(text, 0, 0, 4);
  EXPECT_EQ(Starts(index), (std::vector<std::size_t>{0, 3}));
}

// Putting back a deletion of a long run of digits needs a line start per
// line that comes back, not one per byte.
TEST_P(RewrapSteps, RoomForPuttingBackIsCountedInLines) {
  GapBuffer text = BufferOf(std::string(100, '7'));
  WrapIndex index;
  index.Rebuild(text, Advances(), Px(64));
  const std::string digits(1 << 20, '7');
  const std::size_t needed = index.ReplaceNeeded(text, 50, 0, digits, 2048);
  EXPECT_LE(needed, index.LineCount() + digits.size() / 64 + 4);
  index.Reserve(needed);
  text.Insert(50, digits);
  index.ApplyEdit(text, 50, 0, digits.size(), 2048);
  EXPECT_EQ(Starts(index), FreshStarts(text, Px(64)));
}

// The idle re-wrap moves lines more than it adds them, so it goes on in the
// room the index has when no more memory is to be had.
TEST_P(RewrapSteps, IdleStepsGoOnWithoutMemory) {
  GapBuffer text = BufferOf(std::string(5000, '7') + " 7777 7777 7777 " + std::string(3000, '7'));
  WrapIndex index;
  index.Rebuild(text, Advances(), Px(10));
  TypeAtStart(text, index, "W", 4);
  ASSERT_TRUE(index.Pending());
  SetGrowthCheck([](std::size_t) { return false; });
  int steps = 0;
  while (index.Pending() && steps < 10000) {
    const std::size_t needed = index.ContinueNeeded(text, 1000);
    EXPECT_NO_THROW(index.Reserve(needed)) << steps;
    index.ApplyContinue(text, 1000);
    ++steps;
  }
  SetGrowthCheck(nullptr);
  EXPECT_FALSE(index.Pending());
  EXPECT_EQ(Starts(index), FreshStarts(text, Px(10)));
}

// A new width lays the text out again whole; the old layout leaves nothing
// behind.
TEST_P(WrapRuns, RebuildAtANewWidthMatchesAFreshIndex) {
  const GapBuffer text = BufferOf("one two\r\nthree four five\r\n" + std::string(40, '7') + "\r");
  WrapIndex index;
  for (const int width : {20, 3, 0, 11, 200, 5}) {
    index.Rebuild(text, Advances(), Px(width));
    EXPECT_EQ(Starts(index), FreshStarts(text, Px(width))) << width;
  }
  index.Rebuild(text, Advances(), Px(200));
  EXPECT_EQ(index.LineCount(), 3u);
}

// Hex output comes four digits a piece; a long run keeps every line full.
TEST_P(Appends, PiecesOfALongRunFillEveryLine) {
  GapBuffer text;
  WrapIndex index;
  index.Rebuild(text, Advances(), Px(10));
  for (int i = 0; i < 1000; ++i) {
    const std::size_t old_size = text.size();
    index.Reserve(index.AppendNeeded(text, "0041"));
    text.Insert(old_size, "0041");
    index.ApplyAppend(text, old_size);
  }
  ASSERT_EQ(index.LineCount(), 400u);
  for (std::size_t i = 0; i < index.LineCount(); ++i) EXPECT_EQ(index.LineStart(i), 10 * i);
  // A CR and an LF in pieces of their own still make one break.
  for (const char *piece : {"\r", "\n"}) {
    const std::size_t old_size = text.size();
    index.Reserve(index.AppendNeeded(text, piece));
    text.Insert(old_size, piece);
    index.ApplyAppend(text, old_size);
  }
  EXPECT_EQ(index.LineCount(), 401u);
  EXPECT_EQ(index.LineStart(400), text.size());
}

// Lookups the field's caret and mouse use, on "ab cd\r\nefghij" at width 4:
// lines "ab ", "cd\r\n", "efgh", "ij".
TEST_P(Lookups, LineOfXAndPosition) {
  const GapBuffer text = BufferOf("ab cd\r\nefghij");
  WrapIndex index;
  index.Rebuild(text, Advances(), Px(4));
  ASSERT_EQ(Starts(index), (std::vector<std::size_t>{0, 3, 7, 11}));
  struct {
    std::size_t pos, line;
    int x;
  } const places[] = {{0, 0, 0}, {2, 0, 2},  {3, 1, 0},  {5, 1, 2},
                      {7, 2, 0}, {10, 2, 3}, {11, 3, 0}, {13, 3, 2}};
  for (const auto &p : places) {
    EXPECT_EQ(index.LineOf(p.pos), p.line) << p.pos;
    EXPECT_EQ(index.XOf(text, p.pos), Px(p.x)) << p.pos;
  }
  // The caret stays on its line: before a wrap's last byte, before CR LF.
  EXPECT_EQ(index.LastCaretPos(text, 0), 2u);
  EXPECT_EQ(index.LastCaretPos(text, 1), 5u);
  EXPECT_EQ(index.LastCaretPos(text, 2), 10u);
  EXPECT_EQ(index.LastCaretPos(text, 3), 13u);
  EXPECT_EQ(index.DrawnEnd(text, 1), 5u);
  EXPECT_EQ(index.DrawnEnd(text, 0), 3u);
  struct {
    std::size_t line;
    std::int64_t x;
    std::size_t pos;
  } const hits[] = {{0, -5, 0},    {0, Px(1) / 2 - 1, 0}, {0, Px(1) / 2, 1}, {0, Px(9), 2},
                    {1, Px(9), 5}, {2, Px(2) + 20, 9},    {3, Px(100), 13}};
  for (const auto &h : hits) {
    EXPECT_EQ(index.PositionAt(text, h.line, h.x), h.pos) << h.line << " " << h.x;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, RewrapRandom, ::testing::ValuesIn(FitScansHere()), FormNamer());
INSTANTIATE_TEST_SUITE_P(Forms, RewrapSteps, ::testing::ValuesIn(FitScansHere()), FormNamer());
INSTANTIATE_TEST_SUITE_P(Forms, WrapRuns, ::testing::ValuesIn(FitScansHere()), FormNamer());
INSTANTIATE_TEST_SUITE_P(Forms, Appends, ::testing::ValuesIn(FitScansHere()), FormNamer());
INSTANTIATE_TEST_SUITE_P(Forms, Lookups, ::testing::ValuesIn(FitScansHere()), FormNamer());

}  // namespace
}  // namespace lettermill::text
