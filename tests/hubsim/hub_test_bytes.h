// Records, frames and junk that the simulated hub's tests send and expect,
// shared by the tests of the model and of the simulator on a pseudo-terminal.
#pragma once

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "hubsim/hub_records.h"

namespace marovel::hubsim::test_bytes {

// A record unlike the factory one in every part a codec could get wrong.
inline HubConfigRecord SampleRecord() {
    HubConfigRecord r = FactoryRecord();
    r.hub.baudIndex = 9;
    r.port2.parityIndex = 2;
    r.port4.stopBitsIndex = 3;
    Put16(r.forwardInterval, 65535);
    Put16(r.multiMaster, 1);
    Put16(r.slaveTimeout, 350);
    return r;
}

inline Bytes B(std::string_view text) {
    return ToBytes(text);
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// A SET whose record starts with `text`.
inline Bytes SetWithBodyOf(std::string_view text) {
    HubConfigRecord r{};
    std::memcpy(&r, text.data(), std::min(text.size(), sizeof r));
    return SetFrameBytes(r);
}

inline const Bytes kSet = SetFrameBytes(SampleRecord());
inline const Bytes kGet = ToBytes("GET");
inline const Bytes kReset = ToBytes("RESET");
inline const Bytes kSample = RecordBytes(SampleRecord());
inline const Bytes kFactory = RecordBytes(FactoryRecord());

// Junk for the line: every byte value but the first letters of the commands,
// so that no frame hides in it and each read is one run of garbage.
inline Bytes Junk(size_t size) {
    Bytes junk;
    junk.reserve(size);
    for (uint8_t b = 0; junk.size() < size; ++b) {
        if (b != 'S' && b != 'G' && b != 'R') {
            junk.push_back(b);
        }
    }
    return junk;
}

}  // namespace marovel::hubsim::test_bytes
