// MsgConverter.h - an outside ".msg" item converted in a process of its own.
//
// The compound file reader has crashed, overflowed its stack and spun for
// minutes on hostile items, so the DropShelf never runs it in its own
// process: the item is checked here (the fast first refusal), then the
// converter program of the installation reads it under limits on processor
// time, memory and stack, and writes the conversion on its standard output.
// A crash, a limit reached or a time-out of the converter refuses the item
// with one reason; the window goes on.
//
//   std::string err;
//   auto conv = ConvertMsgApart("Drop.tmp/item.msg", MsgConverterPath(), &err);
#ifndef QV_RETRAIN_MSGCONVERTER_H
#define QV_RETRAIN_MSGCONVERTER_H

#include <optional>
#include <string>

#include "qv_retrain/MsgFile.h"

namespace qv_retrain {

// The converter program's system name; its file lies beside the running
// program's.
inline constexpr const char* kMsgConverterName = "QV_MsgConvert.exe";
std::string MsgConverterPath();

// ConvertMsgApart converts the item with the converter program at
// converterPath (absolute); nullopt with *error set when the item is
// refused, by the check, by the converter, or because the converter failed.
std::optional<MsgConversion> ConvertMsgApart(const std::string& path, const std::string& converterPath,
                                             std::string* error);

// What the converter writes: the conversion, or the reason it was refused.
std::string EncodeMsgConversion(const std::optional<MsgConversion>& conv, const std::string& error);
// DecodeMsgConversion reads it back; nullopt with *error set for a refusal
// or for output that is not the converter's.
std::optional<MsgConversion> DecodeMsgConversion(const std::string& text, std::string* error);

}  // namespace qv_retrain

#endif  // QV_RETRAIN_MSGCONVERTER_H
