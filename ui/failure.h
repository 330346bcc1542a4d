#pragma once

#include <utility>

namespace lettermill {

// Shows what the exception being handled says in the error box ("Out of
// memory." for std::bad_alloc, what() for any other std::exception, a
// plain line for the rest), after giving back the heap's free pages: what
// the failed step took is freed by then and must not stay resident
// behind the box. Call it only inside a catch block; outside one, or with
// no application object, it shows nothing. Never throws.
//   try { Convert(); } catch (...) { ReportFailure(); }
void ReportFailure() noexcept;

// Runs `step` where the toolkit or a signal calls the program (a slot, an
// event handler, a timer, an assistive tool's or an input method's
// call), so that no exception goes back into the toolkit, which does not
// support one: one that leaves `step` goes to ReportFailure. Returns
// whether `step` finished.
//   connect(button, &QPushButton::clicked, this, [this] { AtEdge([this] { Run(); }); });
template <typename Step>
bool AtEdge(Step &&step) noexcept {
  try {
    std::forward<Step>(step)();
    return true;
  } catch (...) {
    ReportFailure();
    return false;
  }
}

}  // namespace lettermill
