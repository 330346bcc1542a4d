#include "long_runs.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "gap_buffer.h"
#include "gap_text.h"
#include "words.h"

namespace lettermill::text {
namespace {

using Runs = std::vector<LongRuns::Run>;

// Every run of one class of at least `shortest` bytes in `s`, byte by byte.
Runs RunsOf(std::string_view s, std::size_t shortest) {
  Runs runs;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t j = i + 1;
    while (j < s.size() && ClassOf(s[j]) == ClassOf(s[i])) ++j;
    if (j - i >= shortest) runs.push_back({i, j});
    i = j;
  }
  return runs;
}

// Searches until nothing is left, a small budget at a time.
void SearchAll(LongRuns &runs, const GapBuffer &text) {
  for (int steps = 0; runs.FindMore(text, 3); ++steps) ASSERT_LT(steps, 100000);
}

// What the runs know must be true of the text, whatever is left to search.
void ExpectTrue(const LongRuns &runs, std::string_view s, std::size_t shortest) {
  const Runs truth = RunsOf(s, shortest);
  for (const LongRuns::Run &r : runs.Known()) {
    EXPECT_NE(std::find(truth.begin(), truth.end(), r), truth.end())
        << "[" << r.first << ", " << r.end << ") is no long run of \"" << s << "\"";
  }
}

struct SearchCase {
  const char *name;
  std::string text;
  std::size_t gap;
};

class LongRunsSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(LongRunsSearch, FindsEveryLongRunAndNoOther) {
  const SearchCase &c = GetParam();
  for (const std::size_t shortest : {1, 2, 4, 7}) {
    GapBuffer text;
    testing::HoldWithGapAt(text, c.text, c.gap);
    LongRuns runs(shortest);
    runs.Reset(text.size());
    SearchAll(runs, text);
    EXPECT_FALSE(runs.Pending());
    EXPECT_EQ(runs.Known(), RunsOf(c.text, shortest)) << "shortest " << shortest;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LongRunsSearch,
    ::testing::Values(SearchCase{"Empty", "", 0}, SearchCase{"OneByte", "a", 1},
                      SearchCase{"ShortWords", "ab cd, ef gh ij", 4},
                      SearchCase{"OneLongWordAlone", "abcdefghijklmnop", 8},
                      SearchCase{"LongWordAtTheStart", "abcdefghij k l", 2},
                      SearchCase{"LongWordAtTheEnd", "a b cdefghijklm", 14},
                      SearchCase{"LongSpacesAndPunctuation", "ab        ,,,,,,,,cd\r\n", 5},
                      SearchCase{"LongRunsSideBySide", "aaaaaaaa........        bbbbbbbb", 16},
                      SearchCase{"DigitsThenLineBreak", "0041004200430044\r\n0045\r\n", 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LongRuns, FindsARunLongerThanManyProbesOfTheDefaultLength) {
  // A word of 600 K between short ones, and one of 300 K at the end, in a
  // text with its gap inside the first.
  std::string s = "a b ";
  s += std::string(600 << 10, '7') + " x " + std::string(300 << 10, 'q');
  GapBuffer text;
  testing::HoldWithGapAt(text, s, 1000);
  LongRuns runs;
  runs.Reset(text.size());
  while (runs.FindMore(text, 1 << 16)) {
  }
  EXPECT_EQ(runs.Known(), RunsOf(s, LongRuns::kShortest));
  EXPECT_EQ(WordAt(text, 5000, &runs), (std::pair<std::size_t, std::size_t>{4, 4 + (600 << 10)}));
}

// An edit: [pos, pos + removed) becomes `inserted`.
struct Edit {
  std::size_t pos, removed;
  std::string inserted;
};

struct EditCase {
  const char *name;
  std::string text;
  Edit edit;
  // Whether the runs still know all there is to know, with no search.
  bool known_at_once;
};

class LongRunsEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(LongRunsEdit, KnowsOnlyTheTruthAndFindsTheRest) {
  const EditCase &c = GetParam();
  constexpr std::size_t kShortest = 4;
  GapBuffer text;
  testing::HoldWithGapAt(text, c.text, c.text.size() / 2);
  LongRuns runs(kShortest);
  runs.Reset(text.size());
  SearchAll(runs, text);
  std::string after = c.text;
  after.replace(c.edit.pos, c.edit.removed, c.edit.inserted);
  text.Replace(c.edit.pos, c.edit.removed, c.edit.inserted);
  runs.Edited(text, c.edit.pos, c.edit.removed, c.edit.inserted.size());
  ExpectTrue(runs, after, kShortest);
  EXPECT_EQ(!runs.Pending(), c.known_at_once);
  if (c.known_at_once) EXPECT_EQ(runs.Known(), RunsOf(after, kShortest));
  SearchAll(runs, text);
  EXPECT_EQ(runs.Known(), RunsOf(after, kShortest));
}

INSTANTIATE_TEST_SUITE_P(
    Edits, LongRunsEdit,
    ::testing::Values(
        // Typing and deleting inside a long run never search.
        EditCase{"WordBytesTypedInsideARun", "ab cdefgh ij", {5, 0, "xyz"}, true},
        EditCase{"WordBytesTypedAtARunsStart", "ab cdefgh ij", {3, 0, "x"}, true},
        EditCase{"WordBytesTypedAtARunsEnd", "ab cdefgh ij", {9, 0, "x"}, true},
        EditCase{"WordBytesTypedBeforeTheFirstRun", "cdefgh ij", {0, 0, "xy"}, true},
        EditCase{"BytesDeletedInsideARun", "ab cdefghijk l", {4, 3, ""}, true},
        EditCase{"BytesDeletedAtARunsStart", "ab cdefghijk l", {3, 2, ""}, true},
        EditCase{"BytesDeletedAtARunsEnd", "ab cdefghijk l", {10, 2, ""}, true},
        EditCase{"ARunDeletedBelowTheLength", "ab cdefg hi", {4, 2, ""}, true},
        EditCase{"DeletedInsideARunBesideAnother", "abcd....efgh", {2, 2, ""}, true},
        // Everything else meets the runs it touches and searches again.
        EditCase{"ASpaceTypedInsideARun", "ab cdefghij k", {6, 0, " "}, false},
        EditCase{"ASpaceDeletedJoinsTwoShortWords", "ab cd efg h", {5, 1, ""}, false},
        EditCase{"ARunDeletedWhole", "ab cdefg hi", {3, 5, ""}, false},
        EditCase{"ARunReplaced", "ab cdefg hi", {3, 5, "...."}, false},
        EditCase{"ALongRunPastedBetweenShortOnes", "ab cd ef", {3, 0, "xxxxxx "}, false},
        EditCase{"TypedWhereTwoRunsMeet", "abcd....", {4, 0, "x"}, false},
        EditCase{"EverythingDeletedLeavesNothingToSearch", "abcdefgh", {0, 8, ""}, true},
        EditCase{"EverythingReplaced", "abcd efgh", {0, 9, "      "}, false},
        EditCase{"TypedIntoAnEmptyText", "", {0, 0, "abcdefg"}, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LongRuns, ASpanOfAnotherTextForgetsEverything) {
  GapBuffer text;
  text.Insert(0, "abcdefgh ij");
  LongRuns runs(4);
  runs.Reset(text.size());
  SearchAll(runs, text);
  ASSERT_FALSE(runs.Known().empty());
  // The runs were kept for 11 bytes; 3 removed and 1 inserted cannot
  // make the 11 the text holds.
  runs.Edited(text, 0, 3, 1);
  EXPECT_TRUE(runs.Known().empty());
  EXPECT_TRUE(runs.Pending());
  SearchAll(runs, text);
  EXPECT_EQ(runs.Known(), RunsOf("abcdefgh ij", 4));
}

TEST(LongRuns, WordAtTakesAKnownRunAndOtherwiseScans) {
  GapBuffer text;
  text.Insert(0, "ab cdefgh ij");
  LongRuns runs(4);
  runs.Reset(text.size());
  using Span = std::pair<std::size_t, std::size_t>;
  // Nothing known yet: the scan's answer.
  EXPECT_EQ(WordAt(text, 5, &runs), (Span{3, 9}));
  SearchAll(runs, text);
  EXPECT_EQ(runs.RunAt(5), (LongRuns::Run{3, 9}));
  EXPECT_EQ(runs.RunAt(9), std::nullopt);
  EXPECT_EQ(WordAt(text, 5, &runs), (Span{3, 9}));
  EXPECT_EQ(WordAt(text, 0, &runs), (Span{0, 2}));
  EXPECT_EQ(WordAt(text, 99, &runs), (Span{10, 12}));
  EXPECT_EQ(WordAt(text, 4, nullptr), (Span{3, 9}));
}

// Random edits of random texts of few classes, with searches of random
// budgets between them: what is known is always true, and a whole search
// finds everything, and WordAt and the word moves answer as the scans do
// at every place.
TEST(LongRuns, RandomEditsKeepTheRunsTrue) {
  std::mt19937 random(1);
  const std::string alphabet = "aa0b  ,.\r";
  auto some_bytes = [&](std::size_t most) {
    std::string s(random() % (most + 1), 'a');
    const bool one_class = random() % 2 == 0;
    for (char &c : s) c = one_class ? alphabet[0] : alphabet[random() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 200; ++round) {
    const std::size_t shortest = 1 + random() % 6;
    std::string s = some_bytes(40);
    GapBuffer text;
    testing::HoldWithGapAt(text, s, random() % (s.size() + 1));
    LongRuns runs(shortest);
    runs.Reset(text.size());
    for (int step = 0; step < 40; ++step) {
      const std::size_t pos = random() % (s.size() + 1);
      const std::size_t removed = random() % (s.size() - pos + 1) / (random() % 3 + 1);
      const std::string inserted = random() % 3 == 0 ? std::string() : some_bytes(12);
      s.replace(pos, removed, inserted);
      text.Replace(pos, removed, inserted);
      runs.Edited(text, pos, removed, inserted.size());
      ExpectTrue(runs, s, shortest);
      if (random() % 2 == 0) runs.FindMore(text, random() % 20);
      ExpectTrue(runs, s, shortest);
      for (std::size_t p = 0; p <= s.size(); ++p) {
        ASSERT_EQ(WordAt(text, p, &runs), WordAt(text, p)) << "\"" << s << "\" at " << p;
        ASSERT_EQ(NextWordStart(text, p, &runs), NextWordStart(text, p)) << s << " at " << p;
        ASSERT_EQ(PreviousWordStart(text, p, &runs), PreviousWordStart(text, p))
            << s << " at " << p;
        ASSERT_EQ(WhiteSpaceStart(text, p, &runs), WhiteSpaceStart(text, p)) << s << " at " << p;
      }
    }
    SearchAll(runs, text);
    EXPECT_EQ(runs.Known(), RunsOf(s, shortest)) << s;
  }
}

}  // namespace
}  // namespace lettermill::text
