#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "conversion.h"
#include "run_appender.h"

namespace lettermill {

class AnsiMemo;

// The output field as a run sees it: a piece, a line end and, when this
// goes, one notice. The pieces go through the field's text::RunAppender,
// which gathers them into blocks written straight into the field's
// storage and keeps, when memory runs out, every whole piece before the
// one that failed; the run then ends with std::bad_alloc.
//
// The run holds back kLeftBehind of address space, mapped apart from the
// heap and never touched, and hands it back when it ends: a run that fills
// memory leaves that room to what comes next (the error box, a thread's
// stack, the user's next edit), as a copy of its input would.
//
// A piece keeps its bytes before its first NUL: the field holds no NUL, so
// the piece 0x00 adds nothing. The field's view catches up once, when the
// run is over and this goes, whether the line was ended or the run left
// early; what is still gathered then is added first. Nothing else may change
// the field while this lives.
//
//   MemoOutput out(memo);
//   TextToHex("Hi", out);  // memo gains "00480069\r\n" in one block
class MemoOutput final : public OutputField {
 public:
  static constexpr std::size_t kBlockBytes = text::RunAppender::kBlockBytes;
  static constexpr std::size_t kLeftBehind = std::size_t{4} << 20;

  explicit MemoOutput(AnsiMemo &memo);
  ~MemoOutput() override;
  MemoOutput(const MemoOutput &) = delete;
  MemoOutput &operator=(const MemoOutput &) = delete;

  // Inline, so that a run templated on this class stores a piece instead of
  // calling out (see text::RunAppender::Write).
  void Append(std::string_view piece) override { appender_.Write(piece); }
  void EndLine() override { appender_.Add("\r\n"); }
  // The room for pieces written in place (text::RunAppender::PieceRoom),
  // which an encoding run fills straight from its input.
  std::span<char> PieceRoom(std::size_t size) noexcept { return appender_.PieceRoom(size); }
  void Wrote(std::size_t bytes) noexcept { appender_.Wrote(bytes); }

 private:
  AnsiMemo &memo_;
  text::RunAppender appender_;
  void *left_behind_ = nullptr;
};

}  // namespace lettermill
