// AddrBookExport.h - what the address-book monitor of libqvext.so and the
// export of libcontaxa.so agree on beyond the export's log flag (whose low
// byte alone turns the step log on).
//
//   GetEmailList("addr.book", common::kExportRepeat);   // the start's second rebuild
#ifndef COMMON_ADDRBOOKEXPORT_H
#define COMMON_ADDRBOOKEXPORT_H

#include <cstdint>

namespace common {

// kExportRepeat: this rebuild repeats the one made just before it (the
// monitor rebuilds twice at its start); the notices of that one (a vCard
// file skipped, a directory that cannot be read) are not given again.
inline constexpr int32_t kExportRepeat = 0x100;

}  // namespace common

#endif  // COMMON_ADDRBOOKEXPORT_H
