// CpuTime.h - time bounds for the tests on hostile input, measured as the
// processor time of the calling thread: the wall clock is stretched by other
// programs on a loaded machine, the work done is not.
//
//   int64_t took = common::testing::cpuNanosOf([&] { table.create(raw, 1); });
//   EXPECT_LT(took, common::testing::cpuBound(1, 30));
#ifndef COMMON_TESTING_CPUTIME_H
#define COMMON_TESTING_CPUTIME_H

#include <cstdint>

#include "platform/Time.h"

namespace common::testing {

// cpuBound: seconds in nanoseconds for the normal build, sanitizerSeconds in
// the sanitizer build (many times slower).
constexpr int64_t cpuBound([[maybe_unused]] int64_t seconds, [[maybe_unused]] int64_t sanitizerSeconds) {
#if defined(__SANITIZE_ADDRESS__)
  return sanitizerSeconds * 1'000'000'000;
#else
  return seconds * 1'000'000'000;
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
