#include <cstdint>
#include <utility>

#include "link/termios_line.h"

namespace marovel {
namespace {

speed_t SpeedConstant(uint32_t baudRate) {
    static constexpr std::pair<uint32_t, speed_t> kSpeeds[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto& [rate, constant] : kSpeeds) {
        if (rate == baudRate) {
            return constant;
        }
    }
    return B0;  // no such speed (B0 would hang up the line, so it is never applied)
}

// The flags this link decides; everything else stays as the port had it.
constexpr tcflag_t kInputFlags = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                 IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF | IMAXBEL;
constexpr tcflag_t kOutputFlags = OPOST;
constexpr tcflag_t kLocalFlags = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN;
constexpr tcflag_t kControlFlags =
    CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CREAD | CLOCAL | CRTSCTS;

}  // namespace

bool ApplyLineSettings(const LinkSettings& settings, termios& line) {
    const speed_t speed = SpeedConstant(settings.baudRate);
    if (speed == B0) {
        return false;
    }
    tcflag_t control = CREAD | CLOCAL;  // receiver on; modem lines do not gate the link
    // Indexed by data bits - 5 and by parity.
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    static constexpr tcflag_t kParities[] = {0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD,
                                             PARENB | CMSPAR};
    const unsigned byteSize = settings.byteSize;
    const auto parity = static_cast<unsigned>(settings.parity);
    if (byteSize < 5 || byteSize > 8 || parity > static_cast<unsigned>(Parity::kSpace)) {
        return false;
    }
    if (settings.stopBits == StopBits::kTwo ||
        (settings.stopBits == StopBits::kOneAndHalf && byteSize == 5)) {
        control |= CSTOPB;
    } else if (settings.stopBits != StopBits::kOne) {
        return false;
    }
    control |= kSizes[byteSize - 5] | kParities[parity];
    tcflag_t input = 0;  // no translation, no flow control, bytes pass as received
    if ((control & PARENB) != 0) {
        input |= INPCK;
    }
    line.c_iflag = (line.c_iflag & ~kInputFlags) | input;
    line.c_oflag &= ~kOutputFlags;
    line.c_lflag &= ~kLocalFlags;
    line.c_cflag = (line.c_cflag & ~kControlFlags) | control;
    // Non-canonical; the descriptor is non-blocking and the reader reads only
    // what is queued, so these never make a read wait.
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    return cfsetispeed(&line, speed) == 0 && cfsetospeed(&line, speed) == 0;
}

bool SameLineSettings(const termios& wanted, const termios& actual) {
    return (actual.c_iflag & kInputFlags) == (wanted.c_iflag & kInputFlags) &&
           (actual.c_oflag & kOutputFlags) == (wanted.c_oflag & kOutputFlags) &&
           (actual.c_lflag & kLocalFlags) == (wanted.c_lflag & kLocalFlags) &&
           (actual.c_cflag & kControlFlags) == (wanted.c_cflag & kControlFlags) &&
           actual.c_cc[VMIN] == wanted.c_cc[VMIN] && actual.c_cc[VTIME] == wanted.c_cc[VTIME] &&
           cfgetispeed(&actual) == cfgetispeed(&wanted) &&
           cfgetospeed(&actual) == cfgetospeed(&wanted);
}

}  // namespace marovel
