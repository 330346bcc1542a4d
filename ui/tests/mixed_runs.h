#pragma once

// Random texts for checking a conversion against a reference.

#include <cstddef>
#include <random>

namespace lettermill::testing {

// Up to `most_runs` runs, two in three of 1 to 40 pieces drawn from
// `common`, the others of 1 to 3 drawn from `rare`, every draw by `rng`:
// the common characters in long runs, the rare ones among them. `Text`
// takes a pool's element with +=.
//   std::mt19937 rng(5);
//   const QString t = MixedRuns<QString>(rng, 6, std::u16string(u"ab"), std::u16string(u"\u0301"));
template <typename Text, typename Pool>
Text MixedRuns(std::mt19937 &rng, int most_runs, const Pool &common, const Pool &rare) {
  Text text;
  const int runs = std::uniform_int_distribution<int>(0, most_runs)(rng);
  for (int r = 0; r < runs; ++r) {
    const bool is_common = std::uniform_int_distribution<int>(0, 2)(rng) != 0;
    const Pool &pool = is_common ? common : rare;
    for (int i = std::uniform_int_distribution<int>(1, is_common ? 40 : 3)(rng); i > 0; --i) {
      text += pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
    }
  }
  return text;
}

}  // namespace lettermill::testing
