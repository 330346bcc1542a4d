#include "memooutput.h"

#include "ansimemo.h"

namespace lettermill {

MemoOutput::MemoOutput(AnsiMemo &memo) : memo_(memo) {}

// The one place a run's view catches up: after its line end, or when an
// exception ended it early.
MemoOutput::~MemoOutput() { memo_.FinishRun(); }

void MemoOutput::Append(std::string_view piece) {
  memo_.AppendAtEnd(piece.substr(0, piece.find('\0')));
}

void MemoOutput::EndLine() { memo_.AppendAtEnd("\r\n"); }

}  // namespace lettermill
