// Trace.h - the retrain tool's trace lines in "app.log" ("Entered LoadFiles",
// "Exiting LoadFiles", "LoadFiles : " + error).
#ifndef QV_RETRAIN_TRACE_H
#define QV_RETRAIN_TRACE_H

#include <string>

namespace qv_retrain {

// Trace appends one entry to "app.log" in the current folder through the
// shared log writer; failures are ignored.
void Trace(const std::string& text);

}  // namespace qv_retrain

#endif  // QV_RETRAIN_TRACE_H
