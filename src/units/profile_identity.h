// Which profile a unit got, independent of how its file is written: the
// SHA-256 of the profile's canonical text.
//
// The canonical text is the profile's JSON with only the fields it gives,
// keys in the file's order ("format", "version", "hub_port", "ports", then
// the times and the mode; a port's keys as baud, data_bits, stop_bits,
// parity), values as the profile writer writes them (parity in lower case,
// stop bits as a string, no selection as null), no white space, one LF at
// the end. "hub_port" is left out when it gives no field, "ports" when no
// distribution port does (else all four, {} for one that gives none). Two
// files that differ only in spacing, key order or the case of a parity
// therefore share a digest; a file that gives one field more does not. The
// text is itself a profile file that reads back as the same profile.
#pragma once

#include <span>
#include <string>

#include "config/profile.h"

namespace marovel::units {

std::string CanonicalProfileText(const Profile& profile);

// 64 lower-case hex digits.
std::string Sha256Hex(std::span<const unsigned char> bytes);
std::string ProfileSha256(const Profile& profile);

}  // namespace marovel::units
