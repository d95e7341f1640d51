// The hub's configuration record and the command frames: the wire format.
//
// Every frame is a bare run of bytes, with no length, checksum or terminator.
// The PC sends "SET " + record (108 bytes), "GET" (3) and "RESET" (5); the
// hub answers "OK" (2) to SET and the bare 104-byte record to GET. Every
// choice travels as its position in its list (choice_lists.h) and every
// 16-bit number low byte first. Sizes and offsets are checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marovel {

// One port's communication format as four list positions.
struct PortFormat {
    uint8_t baudIndex;
    uint8_t dataBitsIndex;
    uint8_t stopBitsIndex;
    uint8_t parityIndex;
    uint8_t reserved[12];  // zero when sent; ignored when received
};

// The 16-bit fields are kept as byte pairs so that the layout is the wire's
// on any host; Get16/Put16 read and write them low byte first.
struct HubConfigRecord {
    uint8_t reserved[16];
    PortFormat hub;
    PortFormat port1;
    PortFormat port2;
    PortFormat port3;
    PortFormat port4;
    uint8_t forwardInterval[2];  // ms
    uint8_t frameTimeout[2];     // ms
    uint8_t multiMaster[2];      // 1 on, 0 off; any non-zero value received means on
    uint8_t slaveTimeout[2];     // ms
};

struct SetFrame {
    char command[4];  // "SET "
    HubConfigRecord record;
};

inline constexpr size_t kRecordSize = 104;
inline constexpr size_t kSetFrameSize = 108;

static_assert(sizeof(PortFormat) == 16);
static_assert(sizeof(HubConfigRecord) == kRecordSize);
static_assert(sizeof(SetFrame) == kSetFrameSize);
static_assert(offsetof(HubConfigRecord, hub) == 16);
static_assert(offsetof(HubConfigRecord, port1) == 32);
static_assert(offsetof(HubConfigRecord, port2) == 48);
static_assert(offsetof(HubConfigRecord, port3) == 64);
static_assert(offsetof(HubConfigRecord, port4) == 80);
static_assert(offsetof(HubConfigRecord, forwardInterval) == 96);
static_assert(offsetof(HubConfigRecord, frameTimeout) == 98);
static_assert(offsetof(HubConfigRecord, multiMaster) == 100);
static_assert(offsetof(HubConfigRecord, slaveTimeout) == 102);
static_assert(offsetof(SetFrame, record) == 4);

constexpr uint16_t Get16(const uint8_t (&field)[2]) {
    return static_cast<uint16_t>(field[0] | (field[1] << 8));
}
constexpr void Put16(uint8_t (&field)[2], uint16_t value) {
    field[0] = static_cast<uint8_t>(value & 0xFF);
    field[1] = static_cast<uint8_t>(value >> 8);
}

// The five port blocks in record order: hub port, then distribution ports 1-4.
inline constexpr int kPortCount = 5;
inline PortFormat& PortAt(HubConfigRecord& record, int p) {
    PortFormat* ports[kPortCount] = {&record.hub, &record.port1, &record.port2, &record.port3,
                                     &record.port4};
    return *ports[p];
}
inline const PortFormat& PortAt(const HubConfigRecord& record, int p) {
    return PortAt(const_cast<HubConfigRecord&>(record), p);
}

// The command frames, without a terminating zero.
inline constexpr char kSetCommand[4] = {'S', 'E', 'T', ' '};
inline constexpr char kGetFrame[3] = {'G', 'E', 'T'};
inline constexpr char kResetFrame[5] = {'R', 'E', 'S', 'E', 'T'};
inline constexpr char kOkReply[2] = {'O', 'K'};

}  // namespace marovel
