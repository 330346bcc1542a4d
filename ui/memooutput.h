#pragma once

#include <string_view>

#include "conversion.h"

namespace lettermill {

class AnsiMemo;

// The output field as a run sees it.
//
// Each piece goes straight into the field, whose appending costs the piece
// and gives the strong guarantee: a run that runs out of memory leaves
// every whole piece it appended before, and nothing of the one that failed.
// A piece keeps its bytes before its first NUL: the field holds no NUL, so
// the piece 0x00 adds nothing. The view catches up once, when the run is
// over and this goes, whether the line was ended or the run left early.
class MemoOutput final : public OutputField {
 public:
  explicit MemoOutput(AnsiMemo &memo);
  ~MemoOutput() override;
  MemoOutput(const MemoOutput &) = delete;
  MemoOutput &operator=(const MemoOutput &) = delete;

  void Append(std::string_view piece) override;
  void EndLine() override;

 private:
  AnsiMemo &memo_;
};

}  // namespace lettermill
