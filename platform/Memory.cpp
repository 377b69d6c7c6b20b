/*
 * Asks glibc malloc to give freed memory back to the system.
 */
#include "platform/Memory.h"

#include <malloc.h>

#include <climits>

namespace platform {

void returnLargeBlocksAtOnce(size_t threshold) {
  // mallopt takes an int, so a larger threshold is clamped to INT_MAX.
  mallopt(M_MMAP_THRESHOLD, int(threshold > size_t(INT_MAX) ? INT_MAX : threshold));
}

void releaseFreeMemory() { malloc_trim(0); }

}  // namespace platform
