// TraceCapture.h - collects the library's trace lines during a test.
//
//   qvext::testing::TraceCapture cap;
//   ... calls ...
//   EXPECT_THAT(cap.lines(), Contains("  Message number: 1 created"));
#ifndef QVEXT_TESTING_TRACECAPTURE_H
#define QVEXT_TESTING_TRACECAPTURE_H

#include <mutex>
#include <string>
#include <vector>

#include "qvext/Trace.h"

namespace qvext::testing {

// Sends all trace lines to this object while it lives and keeps them in order.
class TraceCapture {
 public:
  // sink receives `this` back as its void* argument.
  TraceCapture() { setTraceSink(&TraceCapture::sink, this); }
  // Clearing the sink here stops calls into this object once it is destroyed.
  ~TraceCapture() { setTraceSink(nullptr, nullptr); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // Returns a copy made under the lock, so the caller can inspect it while sink keeps appending
  // from other threads.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.clear();
  }

 private:
  // Static, so it fits the plain function pointer that setTraceSink takes. The view is copied into
  // an owned string before it is stored.
  static void sink(std::string_view line, void* self) {
    auto* c = static_cast<TraceCapture*>(self);
    std::lock_guard<std::mutex> lock(c->mu_);
    c->lines_.emplace_back(line);
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace qvext::testing

#endif  // QVEXT_TESTING_TRACECAPTURE_H
