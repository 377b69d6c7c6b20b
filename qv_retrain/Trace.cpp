#include "qv_retrain/Trace.h"

#include "platform/FileHandle.h"
#include "platform/Time.h"

namespace qv_retrain {

void Trace(const std::string& text) {
  int64_t now = platform::nowMillis();
  platform::appendToFile("app.log", "[" + platform::formatLocal(now, "%m/%d/%Y") + "], [" +
                                        platform::formatLocal(now, "%I:%M:%S %p") + "], " + text + "\r\n");
}

}  // namespace qv_retrain
