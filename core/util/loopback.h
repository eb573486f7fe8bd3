// The one rule for "plain http is allowed here": the host of an address is this computer's
// loopback interface, written so that nothing but the local resolver's fixed answer can be meant.
//
// Accepted: "localhost" (any case), an IPv4 address literal in 127.0.0.0/8 in the strict dotted
// form of four decimal parts, and the IPv6 loopback literal (bracketed as in an address, or bare).
// A name that merely starts with "127." (127.attacker.example) is a name, resolved by DNS, and is
// refused. Used by the cloud client, the update fetch and the browser opener.
#pragma once

#include <string_view>

namespace cairn::util {

// `host` as an address carries it: without port or user part, IPv6 literals in brackets.
bool is_loopback_host(std::string_view host);

}  // namespace cairn::util
