#pragma once

#include <cstdio>

// Stops a fuzz target where a check fails, naming the check and its line,
// so that libFuzzer keeps the input as a crash. A macro, for the line and
// the words of the check.
//   FUZZ_CHECK(decoded == input);
#define FUZZ_CHECK(cond)                                                      \
  do {                                                                        \
    if (!(cond)) {                                                            \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond); \
      __builtin_trap();                                                       \
    }                                                                         \
  } while (0)
