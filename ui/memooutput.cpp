#include "memooutput.h"

#include "ansimemo.h"

namespace lettermill {

MemoOutput::MemoOutput(AnsiMemo &memo) : memo_(memo) {}

// A run that an exception ended still shows what it appended.
MemoOutput::~MemoOutput() { memo_.FinishRun(); }

void MemoOutput::Append(std::string_view piece) {
  memo_.AppendAtEnd(piece.substr(0, piece.find('\0')));
}

void MemoOutput::EndLine() {
  memo_.AppendAtEnd("\r\n");
  memo_.FinishRun();
}

}  // namespace lettermill
