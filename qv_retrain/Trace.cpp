#include "qv_retrain/Trace.h"

#include "contaxa/LogWriterU.h"

namespace qv_retrain {

void Trace(const std::string& text) {
  try {
    contaxa::WriteLog(text);
  } catch (const contaxa::LogWriteError&) {
    // A trace that cannot be written never stops the window.
  }
}

}  // namespace qv_retrain
