/*
 * Reads and resets the kernel's peak resident-set count through /proc/self.
 */
#include "peak_memory.h"

#include <fstream>
#include <string>

namespace qvl::test {

uint64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      uint64_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    // Skips the rest of any line whose first word is not the key. VmHWM is given in kB, hence the
    // multiplication by 1024.
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

bool restart_peak_resident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace qvl::test
