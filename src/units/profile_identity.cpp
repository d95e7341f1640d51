/*
 * Builds a profile's canonical JSON text and hashes it with SHA-256. Fields are read by one
 * running number: the hub port's lists, then each distribution port's, then the scalar settings.
 * The digest covers the exact bytes, so a change to key order, value form or the final newline
 * gives existing profiles new digests.
 */
#include "units/profile_identity.h"

#include <nettle/sha2.h>

#include <array>

#include "config/choice_json.h"
#include "config/profile_keys.h"

namespace marovel::units {
namespace {

// The port's given fields as a JSON object, in list order.
ProfileJson PortObject(const Profile& profile, int port) {
    ProfileJson object = ProfileJson::object();
    for (int list = 0; list < kListsPerPort; ++list) {
        // With four lists a port, list 1 of port 2 is field 2 * 4 + 1 = 9.
        const int field = port * kListsPerPort + list;
        if (profile.given[static_cast<size_t>(field)]) {
            object[std::string(kPortKeys[static_cast<size_t>(list)])] =
                ChoiceJson(list, FieldValue(profile.values, field));
        }
    }
    return object;
}

}  // namespace

std::string CanonicalProfileText(const Profile& profile) {
    ProfileJson document = {{"format", kProfileFormat}, {"version", kProfileVersion}};
    if (ProfileJson hub = PortObject(profile, 0); !hub.empty()) {
        document["hub_port"] = std::move(hub);
    }
    ProfileJson ports = ProfileJson::array();
    bool anyPort = false;
    for (int port = 1; port <= kDistributionPortCount; ++port) {
        // A port that gives nothing still adds {}, so a port's place in the array stays its number
        // less one.
        ports.push_back(PortObject(profile, port));
        anyPort = anyPort || !ports.back().empty();
    }
    if (anyPort) {
        document["ports"] = std::move(ports);
    }
    for (int field = kForwardIntervalField; field < kProfileFieldCount; ++field) {
        if (!profile.given[static_cast<size_t>(field)]) {
            continue;
        }
        const std::string key(kScalarKeys[static_cast<size_t>(field - kForwardIntervalField)]);
        const int value = FieldValue(profile.values, field);
        // The mode is written as true or false, the other settings as numbers.
        document[key] = field == kMultiMasterField ? ProfileJson(value != 0) : ProfileJson(value);
    }
    return document.dump() + "\n";
}

std::string Sha256Hex(std::span<const unsigned char> bytes) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), bytes.data());
    std::array<uint8_t, SHA256_DIGEST_SIZE> digest;
    sha256_digest(&context, digest.size(), digest.data());
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const uint8_t byte : digest) {
        // High half first: the byte 0x4f becomes "4", then "f".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

std::string ProfileSha256(const Profile& profile) {
    const std::string text = CanonicalProfileText(profile);
    return Sha256Hex(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

}  // namespace marovel::units
