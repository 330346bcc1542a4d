#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "conversion.h"

namespace lettermill::testing {

// Records every call a run makes, in order, so tests can check the exact
// sequence and not only the text it adds up to.
class RecordingField : public OutputField {
 public:
  struct Call {
    bool end_line = false;
    std::string piece;
    bool operator==(const Call &) const = default;
  };

  void Append(std::string_view piece) override { calls.push_back({false, std::string(piece)}); }
  void EndLine() override { calls.push_back({true, {}}); }

  // The pieces, in order, when the calls are well formed: appends only,
  // then exactly one end of line. Anything else yields {"<malformed>"}.
  std::vector<std::string> Pieces() const {
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const bool last = i + 1 == calls.size();
      if (calls[i].end_line != last || (!last && calls[i].piece.empty())) return {"<malformed>"};
      if (!last) pieces.push_back(calls[i].piece);
    }
    if (calls.empty()) return {"<malformed>"};
    return pieces;
  }

  std::vector<Call> calls;
};

}  // namespace lettermill::testing
