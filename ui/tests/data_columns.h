#pragma once

// Helpers for the tables of QTest data slots.

#include <QTest>
#include <initializer_list>
#include <utility>

namespace lettermill::testing {

// Adds a column for each of `Types`, named by `names` in the same order.
// Call it from a test's _data slot, before its rows. A different number of
// names than of types does not compile.
//   AddColumns<QByteArray, int>("start", "caret");
//   QTest::newRow("typed at the start") << QByteArray("ab") << 0;
template <typename... Types, typename... Names>
void AddColumns(const Names &...names) {
  static_assert(sizeof...(Types) == sizeof...(Names), "one name for each column");
  (QTest::addColumn<Types>(names), ...);
}

// Adds a bool column named `column` and a row for each of `rows`, by its
// name and value, in order: for a test that runs once each way, such as in
// either field. Call it from a test's _data slot.
//   AddBoolRows("memo", {{"input field", false}, {"output field", true}});
inline void AddBoolRows(const char *column,
                        std::initializer_list<std::pair<const char *, bool>> rows) {
  QTest::addColumn<bool>(column);
  for (const auto &[name, value] : rows) QTest::newRow(name) << value;
}

}  // namespace lettermill::testing
