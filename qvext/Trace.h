// Trace.h - the library's trace lines on the loading process's standard
// output, one whole line at a time; a failed write is ignored.
//
//   qvext::trace("  Message size: " + std::to_string(n));
//   qvext::setTraceSink([](std::string_view line) { lines.emplace_back(line); });  // tests
#ifndef QVEXT_TRACE_H
#define QVEXT_TRACE_H

#include <string_view>

namespace qvext {

using TraceSink = void (*)(std::string_view line, void* context);

// trace writes one line (a line end is added).
void trace(std::string_view line);

// setTraceSink sends the lines elsewhere (tests); nullptr restores stdout.
void setTraceSink(TraceSink sink, void* context);

}  // namespace qvext

#endif  // QVEXT_TRACE_H
