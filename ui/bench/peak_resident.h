#pragma once

// The process's peak resident size, for the benches that report how much a
// step takes at its highest rather than once it is done.

#include <cstddef>
#include <cstdio>

namespace lettermill::bench {

// The peak resident size (VmHWM of /proc/self/status), in bytes; 0 when
// unreadable.
inline std::size_t PeakResident() {
  std::FILE *f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  std::size_t kib = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmHWM: %zu kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib << 10;
}

// Starts the peak over from the resident size now.
inline void ResetPeakResident() {
  if (std::FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

}  // namespace lettermill::bench
