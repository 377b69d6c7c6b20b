// Domains.h - fixed host names the classifier knows.
//
// kMakerDomain (common/MakerDomain.h): the maker's own mail domain; a message
// whose links name it is good by rule. An empty value switches the rule off
// (an empty text is contained in every host list).
//
// kSkippedWebDomains: links on a line naming one of these are left out of
// the link list. They are the schema hosts that mail markup itself carries
// (document type, Office and XML namespaces), never what a sender links to.
#ifndef EMAIL_FILTER_DOMAINS_H
#define EMAIL_FILTER_DOMAINS_H

#include <array>
#include <string_view>

#include "common/MakerDomain.h"

namespace email::filter {

using common::kMakerDomain;

inline constexpr std::array<std::string_view, 4> kSkippedWebDomains = {
    "www.w3.org", "schemas.microsoft.com", "schemas.openxmlformats.org", "purl.org"};

}  // namespace email::filter

#endif  // EMAIL_FILTER_DOMAINS_H
