#include "qv_retrain/MsgFile.h"

namespace qv_retrain {

std::optional<MsgConversion> ConvertMsg(const std::string&, std::string* error) {
  if (error) *error = "not supported";
  return std::nullopt;
}

}  // namespace qv_retrain
