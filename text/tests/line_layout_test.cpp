// The one-line field's horizontal layout: scrolling to the caret at both
// ends, filling the view, positions and x with and without a preedit, and
// the cost of a long text.

#include "line_layout.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace lettermill::text {
namespace {

// 'W' is wide, 'i' narrow, every other byte 10 units.
AdvanceTable Advances() {
  AdvanceTable t;
  t.fill(10);
  t['W'] = 30;
  t['i'] = 4;
  return t;
}

class Line {
 public:
  explicit Line(std::int64_t width) : layout(text, advances) { layout.SetWidth(width); }
  void Resize(std::size_t size) {
    if (size < text.size()) text.Erase(size, text.size() - size);
    if (size > text.size()) text.Insert(text.size(), std::string(size - text.size(), 'a'));
  }

  GapBuffer text;
  AdvanceTable advances = Advances();
  LineLayout layout;
};

struct Move {
  std::size_t size, caret;  // the text's size, then the caret scrolled to
};

struct ScrollCase {
  const char *name;
  std::int64_t width;
  std::vector<Move> moves;
  std::size_t first;
  std::int64_t shift;
};
void PrintTo(const ScrollCase &c, std::ostream *out) { *out << c.name; }

class Scrolling : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(Scrolling, ShowsTheCaret) {
  const ScrollCase &c = GetParam();
  Line line(c.width);
  for (const Move &m : c.moves) {
    line.Resize(m.size);
    line.layout.ScrollToCaret(m.caret);
  }
  EXPECT_EQ(line.layout.First(), c.first);
  EXPECT_EQ(line.layout.Shift(), c.shift);
  const std::int64_t x = line.layout.CaretX();
  EXPECT_GE(x, 0);
  EXPECT_LE(x, line.layout.Width());
}

INSTANTIATE_TEST_SUITE_P(
    Table, Scrolling,
    ::testing::Values(
        ScrollCase{"ShortTextStaysAtTheStart", 100, {{5, 5}}, 0, 0},
        ScrollCase{"CaretAtTheEndOfALongText", 100, {{30, 30}}, 20, 0},
        ScrollCase{"LeftEdgeInsideAByte", 95, {{30, 30}}, 20, 5},
        ScrollCase{"CaretMovesLeftInsideTheView", 100, {{30, 30}, {30, 25}}, 20, 0},
        ScrollCase{"CaretMovesLeftPastTheView", 100, {{30, 30}, {30, 12}}, 12, 0},
        ScrollCase{"CaretAtTheStart", 100, {{30, 30}, {30, 0}}, 0, 0},
        ScrollCase{"CaretMovesRightPastTheView", 100, {{30, 0}, {30, 15}}, 5, 0},
        ScrollCase{"CaretOnAHalfHiddenFirstByte", 95, {{30, 30}, {30, 20}}, 20, 0},
        ScrollCase{"DeletingAtTheEndFillsFromTheLeft", 100, {{30, 30}, {25, 25}}, 15, 0},
        ScrollCase{"DeletingInFrontFillsFromTheLeft", 100, {{30, 30}, {28, 28}}, 18, 0},
        ScrollCase{"DeletingAllButAFewShowsTheStart", 100, {{30, 30}, {4, 4}}, 0, 0},
        ScrollCase{"TextShorterThanWhereTheViewWas", 100, {{30, 30}, {10, 10}}, 0, 0},
        ScrollCase{"ZeroWidthStartsAtTheCaret", 0, {{30, 30}, {30, 17}}, 17, 0},
        ScrollCase{"NegativeWidthIsZero", -5, {{30, 17}}, 17, 0},
        ScrollCase{"CaretBeyondTheTextIsClamped", 100, {{30, 99}}, 20, 0}),
    [](const auto &info) { return info.param.name; });

// The preedit takes room at the caret; the view shows its cursor.
TEST(LineLayout, PreeditAtTheEnd) {
  struct Case {
    const char *name;
    std::size_t cursor;
    std::size_t first;
  } cases[] = {{"cursor at its end", 3, 23}, {"cursor inside it", 1, 21}};
  for (const Case &c : cases) {
    Line line(100);
    line.Resize(30);
    line.layout.SetPreedit("aaa", c.cursor);
    line.layout.ScrollToCaret(30);
    EXPECT_EQ(line.layout.First(), c.first) << c.name;
    EXPECT_EQ(line.layout.Shift(), 0) << c.name;
    EXPECT_EQ(line.layout.CaretX(), 100) << c.name;
  }
}

TEST(LineLayout, PreeditInTheMiddleMovesWhatFollows) {
  Line line(100);
  line.Resize(30);
  line.layout.SetPreedit("aa", 9);  // the cursor is clamped to 2
  EXPECT_EQ(line.layout.PreeditCursor(), 2u);
  line.layout.ScrollToCaret(5);
  EXPECT_EQ(line.layout.XOf(5), 50);
  EXPECT_EQ(line.layout.XOf(6), 80);
  EXPECT_EQ(line.layout.CaretX(), 70);
  // x over the preedit finds the caret; past it, what follows.
  EXPECT_EQ(line.layout.PositionAt(55), 5u);
  EXPECT_EQ(line.layout.PositionAt(74), 5u);
  EXPECT_EQ(line.layout.PositionAt(75), 6u);
  // Anchoring the right edge counts the preedit standing between: here it
  // reaches past the left edge, which hides half of it.
  line.layout.AnchorRightAt(14, 0);
  EXPECT_EQ(line.layout.First(), 5u);
  EXPECT_EQ(line.layout.Shift(), 10);
  EXPECT_EQ(line.layout.UnitsTo(14, 200), 100);
  line.layout.ClearPreedit();
  line.layout.ScrollToCaret(5);
  EXPECT_EQ(line.layout.XOf(6), line.layout.XOf(5).value() + 10);
}

TEST(LineLayout, PositionAtTakesTheNearerEdge) {
  Line line(100);
  line.text.Insert(0, "aWi");
  line.layout.ScrollToCaret(0);
  struct Case {
    std::int64_t x;
    std::size_t pos;
  } cases[] = {{-20, 0}, {4, 0}, {5, 1}, {24, 1}, {25, 2}, {41, 2}, {42, 3}, {1000, 3}};
  for (const Case &c : cases) EXPECT_EQ(line.layout.PositionAt(c.x), c.pos) << "x " << c.x;
  // A longer text: right of the view is the first position beyond it.
  Line longer(100);
  longer.Resize(30);
  longer.layout.ScrollToCaret(0);
  EXPECT_EQ(longer.layout.PositionAt(1000), 11u);
}

TEST(LineLayout, XOfOnlyInView) {
  Line line(95);
  line.Resize(40);
  line.layout.ScrollToCaret(30);  // first 20, shift 5
  EXPECT_EQ(line.layout.XOf(19), std::nullopt);
  EXPECT_EQ(line.layout.XOf(20), -5);
  EXPECT_EQ(line.layout.XOf(30), 95);
  EXPECT_EQ(line.layout.XOf(36), 155);  // within one pixel of the edge
  EXPECT_EQ(line.layout.XOf(37), std::nullopt);
  EXPECT_EQ(line.layout.XOf(41), std::nullopt);
  EXPECT_EQ(LineLayout::ToPixels(95), 1);
  EXPECT_EQ(LineLayout::ToPixels(31), 0);
  EXPECT_EQ(LineLayout::ToPixels(32), 1);
}

// Whatever the text and the caret: the caret is in view, the view is full
// when it is not at the start, and every position in view is found again
// at its own x.
TEST(LineLayout, RandomTextsKeepTheContract) {
  std::mt19937 rng(1251);
  const char bytes[] = {'a', 'W', 'i'};
  for (int round = 0; round < 300; ++round) {
    Line line(static_cast<std::int64_t>(rng() % 200));
    std::string s(rng() % 60, 'a');
    for (char &b : s) b = bytes[rng() % 3];
    line.text.Insert(0, s);
    if (rng() % 3 == 0) line.layout.SetPreedit("Wa", rng() % 3);
    for (int move = 0; move < 10; ++move) {
      const std::size_t caret = rng() % (s.size() + 1);
      line.layout.ScrollToCaret(caret);
      const LineLayout &l = line.layout;
      const std::int64_t width = l.Width();
      ASSERT_LE(l.First(), s.size());
      if (width == 0) {
        ASSERT_EQ(l.First(), caret);
        continue;
      }
      ASSERT_GE(l.CaretX(), 0) << round << " " << move;
      // Unless the preedit up to its cursor is wider than the view.
      if (l.PreeditWidth(l.PreeditCursor()) <= width)
        ASSERT_LE(l.CaretX(), width)
            << round << " " << move << " text " << s << " caret " << caret << " first " << l.First()
            << " shift " << l.Shift() << " preedit " << l.Preedit() << " cursor "
            << l.PreeditCursor();
      if (l.First() > 0 || l.Shift() > 0) {
        const std::int64_t after = caret == s.size() ? l.PreeditWidth() : 0;
        ASSERT_GE(l.UnitsTo(s.size(), width) + after, width) << round << " " << move;
      }
      for (std::size_t p = l.First(); p <= s.size(); ++p) {
        const auto x = l.XOf(p);
        if (!x || *x > width) break;
        if (*x < 0 || (p == caret && !l.Preedit().empty())) continue;
        ASSERT_EQ(l.PositionAt(*x), p) << round << " " << move << " pos " << p;
      }
    }
  }
}

// A long text costs what the view shows: every call measures a few views'
// worth of bytes, not the text.
TEST(LineLayout, ALongTextCostsWhatIsVisible) {
  Line line(100);  // ten bytes in view
  line.Resize(std::size_t{8} << 20);
  const std::size_t end = line.text.size();
  LineLayout &l = line.layout;
  struct Call {
    const char *name;
    std::function<void()> call;
  } calls[] = {
      {"scroll to the end", [&] { l.ScrollToCaret(end); }},
      {"x of the end", [&] { (void)l.XOf(end); }},
      {"position at the right edge", [&] { (void)l.PositionAt(100); }},
      {"scroll to the start", [&] { l.ScrollToCaret(0); }},
      {"x of the end, from the start", [&] { (void)l.XOf(end); }},
      {"caret's x", [&] { (void)l.CaretX(); }},
      {"scroll to the middle", [&] { l.ScrollToCaret(end / 2); }},
      {"a preedit there",
       [&] {
         l.SetPreedit("aaaa", 2);
         l.ScrollToCaret(end / 2);
       }},
      {"delete at the end, scrolled there",
       [&] {
         l.ClearPreedit();
         l.ScrollToCaret(end);
         line.text.Erase(end - 5, 5);
         l.ScrollToCaret(end - 5);
       }},
  };
  for (const Call &c : calls) {
    const std::size_t before = l.Visits();
    c.call();
    EXPECT_LE(l.Visits() - before, 80u) << c.name;
  }
}

}  // namespace
}  // namespace lettermill::text
