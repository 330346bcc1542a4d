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

// The same with several bool columns: a column for each of `columns`, and
// a row for each of `rows`, by its name and its values in column order. A
// row with more or fewer values than there are columns stops the test
// program (qFatal).
//   AddBoolRows({"announced", "exact"}, {{"no data", {false, false}}, {"exact", {true, true}}});
inline void AddBoolRows(
    std::initializer_list<const char *> columns,
    std::initializer_list<std::pair<const char *, std::initializer_list<bool>>> rows) {
  for (const char *column : columns) QTest::addColumn<bool>(column);
  for (const auto &[name, values] : rows) {
    if (values.size() != columns.size()) {
      qFatal("row \"%s\": %zu values for %zu columns", name, values.size(), columns.size());
    }
    QTestData &row = QTest::newRow(name);
    for (const bool value : values) row << value;
  }
}

}  // namespace lettermill::testing
