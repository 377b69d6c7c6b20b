// SlotTable.cpp - MsgCreate, MsgDestroy and the slot readers.
#include "qvext/SlotTable.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/Cp1252.h"
#include "qvext/ContentCheck.h"
#include "qvext/Trace.h"

namespace qvext {
namespace {

std::string errorText(const std::exception& e) { return e.what(); }

}  // namespace

// The table is created with new and never deleted, so its destructor never runs.
SlotTable& SlotTable::instance() {
  static SlotTable* table = new SlotTable;
  return *table;
}

EmailMsg* SlotTable::find(int32_t slot) {
  // Slots are numbered from 1; 0, negative numbers and anything above kSlots give nullptr.
  if (slot < 1 || slot > kSlots) return nullptr;
  return slots_[static_cast<size_t>(slot - 1)].get();
}

uint32_t SlotTable::blocks() const {
  uint32_t n = 0;
  for (const auto& s : slots_) n += s ? 1 : 0;
  return n;
}

uint32_t SlotTable::bytes() const {
  uint64_t n = 0;
  for (const auto& s : slots_) n += s ? s->heldBytes() : 0;
  // The sum is taken in 64 bits and then narrowed to the 32-bit counter.
  return static_cast<uint32_t>(n);
}

// Trace lines written during createHeld go into a local buffer. On success the buffer is kept in
// lines_ for that slot and written when the slot is destroyed; on failure it is released at once.
int32_t SlotTable::create(std::string_view raw, int32_t check) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  std::string lines;
  int32_t slot = 0;
  {
    TraceHold hold(lines);
    slot = createHeld(raw, check);
  }
  if (slot > 0) {
    lines_[static_cast<size_t>(slot - 1)] = std::move(lines);
  } else {
    traceRelease(lines);
  }
  return slot;
}

int32_t SlotTable::createHeld(std::string_view raw, int32_t check) {
  // Texts shorter than 10 bytes return -1 before any trace, slot search or counting.
  if (raw.size() < 10) return -1;
  trace("  Message size: " + std::to_string(raw.size()));
  int32_t slot = 0;
  // The lowest free slot is chosen.
  for (int32_t i = 1; i <= kSlots; ++i) {
    if (!slots_[static_cast<size_t>(i - 1)]) {
      slot = i;
      break;
    }
  }
  if (slot == 0) {
    trace(std::to_string(msgCount_) + "  msgs table is full");
    return 0;
  }
  // The count rises before the message is built, so failed builds and failed checks still count
  // toward msgCount_ and the destroy average.
  ++msgCount_;
  try {
    slots_[static_cast<size_t>(slot - 1)] = std::make_unique<EmailMsg>(slot, raw);
  } catch (const std::exception& e) {
    trace(std::to_string(msgCount_) + "  -MsgCreate : " + errorText(e));
    slots_[static_cast<size_t>(slot - 1)].reset();
    return 0;
  }
  trace("  Message number: " + std::to_string(slot) + " created");
  EmailMsg& msg = *slots_[static_cast<size_t>(slot - 1)];
  msg.startProcTmr();
  if (check == 1) {
    try {
      // The content check runs only when the sender check set no verdict, and it gets the current
      // Block.ForeignEmail setting.
      if (!checkSender(msg, msgCount_, env_)) checkContent(msg, env_.settings->blockForeignEmail(env_.settingsFile));
    } catch (const std::exception& e) {
      trace(std::to_string(msgCount_) + "[" + std::to_string(slot) + "]  call to FromTo : " + errorText(e));
      msg.stopProcTmr();
      // The recursive mutex lets destroy lock again here; the slot is freed and create returns 0.
      destroy(slot);
      return 0;
    }
  }
  trace(std::to_string(msgCount_) + "  " + std::to_string(slot) + "  MsgCreate");
  msg.stopProcTmr();
  return slot;
}

// The time spent is the message's processing time plus the time destroy itself takes. The average
// divides the running total by msgCount_; for example, a total of 300 over 4 messages prints "avg:
// 75.00mS".
int32_t SlotTable::destroy(int32_t slot) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  uint32_t start = EmailMsg::tickCount();
  EmailMsg* msg = find(slot);
  if (!msg) {
    trace(std::to_string(msgCount_) + "  Called MsgDestroy on a dead object: " + std::to_string(slot));
    return 0;
  }
  std::string& lines = lines_[static_cast<size_t>(slot - 1)];
  {
    TraceHold hold(lines);
    uint32_t procTime = msg->procTime();
    // The slot is freed before blocks() and bytes() run, so the destroy line excludes this
    // message.
    slots_[static_cast<size_t>(slot - 1)].reset();
    uint32_t spent = procTime + (EmailMsg::tickCount() - start);
    totalTime_ += spent;
    double avg = msgCount_ != 0 ? static_cast<double>(totalTime_) / static_cast<double>(msgCount_) : 0.0;
    char line[160];
    int n = std::snprintf(line, sizeof line, "  MsgNum: %" PRId32 " [Blocks=%" PRIu32 " Bytes=%" PRIu32 "]  %" PRIu32
                          "mS  avg: %.2fmS", msgCount_, blocks(), bytes(), spent, avg);
    if (n < 0) {
      trace("Format : " + std::string(std::strerror(errno)));
    } else {
      trace(line);
    }
  }
  // Writes out the lines gathered for this slot since create, followed by the destroy line.
  traceRelease(lines);
  return slot;
}

int32_t SlotTable::content(int32_t slot, std::string& out) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  EmailMsg* msg = find(slot);
  if (!msg) return 0;
  // This trace goes into the slot's held lines, not out immediately.
  TraceHold hold(lines_[static_cast<size_t>(slot - 1)]);
  msg->startProcTmr();
  out = msg->content();
  msg->stopProcTmr();
  trace("  " + std::to_string(slot) + "  MsgContent");
  return slot;
}

int32_t SlotTable::headers(int32_t slot, std::string& out) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  EmailMsg* msg = find(slot);
  if (!msg) return 0;
  msg->startProcTmr();
  out = msg->headers();
  msg->stopProcTmr();
  return slot;
}

int32_t SlotTable::header(int32_t slot, std::string_view name, std::string& out) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  EmailMsg* msg = find(slot);
  if (!msg) return 0;
  msg->startProcTmr();
  // The names match by case-insensitive prefix, so "Subject:", "FROM" or "Recipients" go to the
  // parsed accessors; any other name is looked up as a header.
  if (common::startsWithNoCase(name, "subject")) {
    out = msg->subject();
  } else if (common::startsWithNoCase(name, "from")) {
    out = msg->from();
  } else if (common::startsWithNoCase(name, "recipient")) {
    out = msg->recipients();
  } else {
    out = msg->findHeader(name);
  }
  msg->stopProcTmr();
  return slot;
}

int32_t SlotTable::error(int32_t slot, std::string& out) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  EmailMsg* msg = find(slot);
  if (!msg) return 0;
  msg->startProcTmr();
  out = msg->verdict();
  msg->stopProcTmr();
  return slot;
}

int32_t SlotTable::rawLength(int32_t slot) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  EmailMsg* msg = find(slot);
  // -1 marks a bad slot here, unlike the readers' 0, because 0 can be a real length.
  return msg ? msg->rawLen() : -1;
}

}  // namespace qvext
