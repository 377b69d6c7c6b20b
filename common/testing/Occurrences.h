// Occurrences.h - how often a piece of text appears in a log a test captured.
//
//   EXPECT_EQ(common::testing::occurrences(log, "cannot store"), 1u);
#ifndef COMMON_TESTING_OCCURRENCES_H
#define COMMON_TESTING_OCCURRENCES_H

#include <cstddef>
#include <string>

namespace common::testing {

// occurrences: the places where part begins in text (overlapping ones too).
inline size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace common::testing

#endif  // COMMON_TESTING_OCCURRENCES_H
