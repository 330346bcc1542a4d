#include "memooutput.h"

#include <sys/mman.h>

#include <new>

#include "ansimemo.h"
#include "memory_guard.h"

namespace lettermill {

MemoOutput::MemoOutput(AnsiMemo &memo) : memo_(memo), appender_(memo.StartRun()) {
  // Without room for what is left behind, the run goes on without it.
  if (text::MayGrow(kLeftBehind)) {
    void *mapping =
        mmap(nullptr, kLeftBehind, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping != MAP_FAILED) left_behind_ = mapping;
  }
}

// The one place a run's view catches up: after its line end, or when an
// exception ended it early, with what was gathered added as far as memory
// allows.
MemoOutput::~MemoOutput() {
  try {
    appender_.Flush();
  } catch (...) {
    // Whole pieces only went in; the run is over either way.
  }
  if (left_behind_ != nullptr) munmap(left_behind_, kLeftBehind);
  memo_.FinishRun();
}

}  // namespace lettermill
