// SlotTable.h - the ten message slots and their counters.
//
// The C++ side of the slot exports: texts come back whole as std::string;
// the export shims cut them to the sizes their callers provide.
//
//   qvext::SlotTable& t = qvext::SlotTable::instance();
//   int32_t slot = t.create(raw, 1);        // 1..10, 0 failure or full, -1 too short
//   std::string body;
//   t.content(slot, body);                  // slot, or 0 for a bad slot
//   t.destroy(slot);
#ifndef QVEXT_SLOTTABLE_H
#define QVEXT_SLOTTABLE_H

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "qvext/EmailMsg.h"
#include "qvext/SenderCheck.h"

namespace qvext {

class SlotTable {
 public:
  static constexpr int32_t kSlots = 10;

  // instance: the library-wide table, created at first use, never freed.
  static SlotTable& instance();

  SlotTable() = default;
  explicit SlotTable(SenderCheckEnv env) : env_(std::move(env)) {}

  int32_t create(std::string_view raw, int32_t check);
  int32_t destroy(int32_t slot);
  // The slot readers: the slot number, or 0 (out untouched) for a bad slot.
  int32_t content(int32_t slot, std::string& out);
  int32_t headers(int32_t slot, std::string& out);
  int32_t header(int32_t slot, std::string_view name, std::string& out);
  int32_t error(int32_t slot, std::string& out);
  // rawLength: the raw text's length of a held message, -1 for a bad slot.
  int32_t rawLength(int32_t slot);

  int32_t msgCount() const { return msgCount_; }
  uint32_t totalTime() const { return totalTime_; }

  // The memory counters of the destroy line: the messages held and the
  // bytes they keep.
  uint32_t blocks() const;
  uint32_t bytes() const;

  // The lock the export shims hold for a whole call.
  std::recursive_mutex& mutex() { return mu_; }

 private:
  EmailMsg* find(int32_t slot);
  int32_t createHeld(std::string_view raw, int32_t check);

  std::recursive_mutex mu_;
  std::array<std::unique_ptr<EmailMsg>, kSlots> slots_;
  // Each held message's trace lines, written out when it is destroyed.
  std::array<std::string, kSlots> lines_;
  int32_t msgCount_ = 0;
  uint32_t totalTime_ = 0;
  SenderCheckEnv env_;
};

}  // namespace qvext

#endif  // QVEXT_SLOTTABLE_H
