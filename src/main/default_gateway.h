#pragma once
// The default gateway, as `ip -j route show default` reports it.
#include <optional>
#include <string>
#include <string_view>

namespace qel {

// The standard text form of an IPv4 or IPv6 address given as the whole of
// `text`: dotted decimal, or lower-case IPv6 with the longest zero run
// shortened and an IPv4-mapped tail in dotted decimal. nullopt for anything
// that is not exactly one address (zone suffix, spaces) and for the
// unspecified address.
std::optional<std::string> normalise_gateway_address(std::string_view text);

// The gateway of the first default route that names one, from the output of
// `ip -j route show default`; nullopt unless the program succeeded and
// printed an array whose first string "gateway" is a usable address.
std::optional<std::string> gateway_from_ip_output(bool succeeded, std::string_view output);

// Runs `ip` from the search path and reads its answer. Blocks: call it on the
// blocking pool.
std::optional<std::string> query_default_gateway();

}  // namespace qel
