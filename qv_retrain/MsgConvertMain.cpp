// QV_MsgConvert: converts one ".msg" item for the DropShelf, in a process
// of its own. QV_MsgConvert ITEM writes the conversion, or the reason the
// item is refused, on standard output (MsgConverter.h) and ends with 0;
// anything else (a crash, a limit reached) is the caller's to report.
#include <cstdio>
#include <string>

#include "qv_retrain/MsgConverter.h"
#include "qv_retrain/MsgFile.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string error;
  const auto conv = qv_retrain::ConvertMsg(argv[1], &error);
  const std::string out = qv_retrain::EncodeMsgConversion(conv, error);
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) return 1;
  return 0;
}
