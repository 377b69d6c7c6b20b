// MakerDomain.h - the maker's own mail domain, one value for the engine and
// the rules library.
//
// The engine takes a message whose links name this domain as good; the rules
// library accepts mail whose From holds "@" and this domain (upper case).
// Empty here, and an empty value switches both rules off: a From header or a
// link costs nothing to forge.
#ifndef COMMON_MAKERDOMAIN_H
#define COMMON_MAKERDOMAIN_H

#include <string_view>

namespace common {

inline constexpr std::string_view kMakerDomain = "";

}  // namespace common

#endif  // COMMON_MAKERDOMAIN_H
