// CpuTime.h - time bounds for the tests on hostile input, measured as the
// processor time of the calling thread: the wall clock is stretched by other
// programs on a loaded machine, the work done much less. Much less is not
// nothing: a core shared with another thread and caches shared with other
// programs make the same work take a few times its processor time, so the
// bound is three times the seconds named, which an unloaded machine should
// meet with room to spare. A blow-up (work growing with the square of the
// input) takes hundreds of times longer at the sizes these tests use.
//
//   int64_t took = common::testing::cpuNanosOf([&] { table.create(raw, 1); });
//   EXPECT_LT(took, common::testing::cpuBound(1, 30));
#ifndef COMMON_TESTING_CPUTIME_H
#define COMMON_TESTING_CPUTIME_H

#include <cstdint>

#include "platform/Time.h"

namespace common::testing {

// cpuBound: in nanoseconds, three times seconds for the normal build, three
// times sanitizerSeconds for the sanitizer build (many times slower).
constexpr int64_t kLoadStretch = 3;
constexpr int64_t cpuBound([[maybe_unused]] int64_t seconds, [[maybe_unused]] int64_t sanitizerSeconds) {
#if defined(__SANITIZE_ADDRESS__)
  return kLoadStretch * sanitizerSeconds * 1'000'000'000;
#else
  return kLoadStretch * seconds * 1'000'000'000;
#endif
}

// cpuNanosOf: the processor time fn takes on this thread.
template <class Fn>
int64_t cpuNanosOf(Fn&& fn) {
  int64_t start = platform::threadCpuNanos();
  fn();
  return platform::threadCpuNanos() - start;
}

}  // namespace common::testing

#endif  // COMMON_TESTING_CPUTIME_H
