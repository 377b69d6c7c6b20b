// Memory.h - memory that the process no longer uses, given back to the
// system, so that a large piece of work (a long message) does not leave the
// process at its peak size.
//
//   platform::returnLargeBlocksAtOnce();   // once, at the start of a program
//   platform::releaseFreeMemory();         // after a large piece of work
#ifndef PLATFORM_MEMORY_H
#define PLATFORM_MEMORY_H

#include <cstddef>

namespace platform {

// returnLargeBlocksAtOnce: every block of at least threshold bytes gets
// pages of its own, which go back to the system when the block is freed
// (the allocator would otherwise keep them for later blocks of that size).
void returnLargeBlocksAtOnce(size_t threshold = 1024 * 1024);
// releaseFreeMemory returns the free pages of the allocator to the system.
void releaseFreeMemory();

}  // namespace platform

#endif  // PLATFORM_MEMORY_H
