#pragma once

#include <string>
#include <string_view>

#include "conversion.h"

namespace lettermill {

class AnsiMemo;

// The output field as a run sees it.
//
// Pieces gather here and reach the widget in one edit when the line is
// ended, so a run costs time in proportion to its own size, not to what the
// field holds, and undo takes back a run's result whole or not at all. A
// piece keeps its bytes before its first NUL: the field holds no NUL, so the
// piece 0x00 adds nothing. If a run ends early (an exception leaves it), the
// destructor still hands over what it had appended.
class MemoOutput final : public OutputField {
 public:
  explicit MemoOutput(AnsiMemo &memo);
  ~MemoOutput() override;
  MemoOutput(const MemoOutput &) = delete;
  MemoOutput &operator=(const MemoOutput &) = delete;

  void Append(std::string_view piece) override;
  void EndLine() override;

 private:
  void Flush();

  AnsiMemo &memo_;
  std::string pending_;
};

}  // namespace lettermill
