// ExportLog.h - the export's trace into "app.log", written only when the
// caller's log flag asks for it.
#ifndef CONTAXA_EXPORTLOG_H
#define CONTAXA_EXPORTLOG_H

#include <string>

#include "contaxa/LogWriterU.h"

namespace contaxa {

class ExportLog {
 public:
  explicit ExportLog(bool on) : on_(on) {}
  void operator()(const std::string& text) const {
    if (on_) WriteLog(text);
  }
  bool on() const { return on_; }

 private:
  bool on_;
};

}  // namespace contaxa

#endif  // CONTAXA_EXPORTLOG_H
