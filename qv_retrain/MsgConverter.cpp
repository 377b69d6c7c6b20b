#include "qv_retrain/MsgConverter.h"

#include <cstdint>

#include "common/ProgramNames.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "qv_retrain/DropItems.h"

namespace qv_retrain {

namespace {

constexpr const char* kConverted = "converted\n";
constexpr const char* kRefused = "refused\n";

// The converter's bounds. Its processor time grows with the item: a good
// item takes well under a second per MiB (reading and encoding 46 MiB took
// 8 s on a loaded machine), while a reader made to walk the whole
// allocation table at each stream it opens takes several seconds per MiB.
// The wall time leaves room for a busy machine. The stack is the usual
// one, fixed so that it does not depend on the user's.
constexpr uint64_t kBaseCpuSeconds = 5;
constexpr uint64_t kCpuSecondsPerMiB = 1;
constexpr int kWallMillisPerCpuSecond = 2000;
constexpr int kBaseWallMillis = 10000;
constexpr uint64_t kStackBytes = 8u << 20;
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer reserves terabytes of address space for its shadow at the
// start of every program it is built into; its allocator bounds the rest.
constexpr uint64_t kAddressSpaceBytes = 0;
#else
constexpr uint64_t kAddressSpaceBytes = 1u << 30;
#endif
// A message of at most the drop limit, and the fields, which come from the
// item's streams (read within the item's size, at most the drop limit).
constexpr size_t kMaxOutput = 2 * kMaxDropItemBytes + 4096;

void putField(std::string& out, const std::string& value) {
  out += std::to_string(value.size());
  out += '\n';
  out += value;
}

bool takeField(const std::string& text, size_t& at, std::string& value) {
  const size_t nl = text.find('\n', at);
  if (nl == std::string::npos || nl == at || nl - at > 12) return false;
  uint64_t n = 0;
  for (size_t i = at; i < nl; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    n = n * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (n > text.size() - nl - 1) return false;
  value = text.substr(nl + 1, static_cast<size_t>(n));
  at = nl + 1 + static_cast<size_t>(n);
  return true;
}

}  // namespace

std::string MsgConverterPath() { return common::programPath(platform::executableDirectory(), kMsgConverterName); }

std::string EncodeMsgConversion(const std::optional<MsgConversion>& conv, const std::string& error) {
  if (!conv) return kRefused + error;
  std::string out = kConverted;
  putField(out, conv->fields.DateStr);
  putField(out, conv->fields.FromAddr);
  putField(out, conv->fields.Subject);
  putField(out, conv->rfc822);
  return out;
}

std::optional<MsgConversion> DecodeMsgConversion(const std::string& text, std::string* error) {
  const std::string refused = kRefused, converted = kConverted;
  if (text.compare(0, refused.size(), refused) == 0) {
    *error = text.substr(refused.size());
    if (error->empty() || error->find_first_of("\r\n") != std::string::npos) *error = "not a message item";
    return std::nullopt;
  }
  MsgConversion conv;
  size_t at = converted.size();
  if (text.compare(0, converted.size(), converted) != 0 || !takeField(text, at, conv.fields.DateStr) ||
      !takeField(text, at, conv.fields.FromAddr) || !takeField(text, at, conv.fields.Subject) ||
      !takeField(text, at, conv.rfc822) || at != text.size()) {
    *error = "the message item could not be converted: the converter gave no conversion";
    return std::nullopt;
  }
  return conv;
}

std::optional<MsgConversion> ConvertMsgApart(const std::string& path, const std::string& converterPath,
                                             std::string* error) {
  std::string why;
  auto fail = [&] {
    if (error) *error = why;
    return std::nullopt;
  };
  why = MsgShapeFault(path);
  if (!why.empty()) return fail();
  const uint64_t mib = static_cast<uint64_t>(platform::fileSize(path).value_or(0)) >> 20;
  platform::ProgramLimits limits;
  limits.cpuSeconds = kBaseCpuSeconds + kCpuSecondsPerMiB * mib;
  limits.memoryBytes = kAddressSpaceBytes;
  limits.stackBytes = kStackBytes;
  limits.wallMillis = kBaseWallMillis + kWallMillisPerCpuSecond * static_cast<int>(limits.cpuSeconds);
  limits.maxOutput = kMaxOutput;
  const platform::BoundedRun run = platform::runBounded(converterPath, {path}, limits);
  if (run.end != platform::BoundedRun::End::Exited || run.code != 0) {
    why = "the message item could not be converted: the converter " + platform::describe(run);
    return fail();
  }
  auto conv = DecodeMsgConversion(run.output, &why);
  if (!conv) return fail();
  return conv;
}

}  // namespace qv_retrain
