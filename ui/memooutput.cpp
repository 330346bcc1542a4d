#include "memooutput.h"

#include "ansimemo.h"

namespace lettermill {

MemoOutput::MemoOutput(AnsiMemo &memo) : memo_(memo) {}

MemoOutput::~MemoOutput() {
  if (pending_.empty()) return;
  try {
    Flush();
  } catch (...) {
    // Out of memory while unwinding from out of memory: nothing is left to
    // show it with, and the exception already on its way reports it.
  }
}

void MemoOutput::Append(std::string_view piece) {
  pending_.append(piece.substr(0, piece.find('\0')));
}

void MemoOutput::EndLine() {
  pending_.append("\r\n");
  Flush();
}

void MemoOutput::Flush() {
  memo_.AppendAtEnd(pending_);
  pending_.clear();
}

}  // namespace lettermill
