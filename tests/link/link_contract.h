// What every platform's serial link must do, checked by one parameterised
// suite (LinkContract, link_contract_test.cpp) over a port fixture that each
// platform's link tests supply and instantiate the suite with:
//   Linux    a pseudo-terminal pair (serial_link_linux_test.cpp)
//   Windows  COM1, which Wine shows on a pseudo-terminal whose other end
//            marovel-device-host plays (serial_link_win32_test.cpp)
// A fixture gives the device behind the port, new windows to receive, the
// names that open no port, and the few facts the suite asks the system
// (handles held, CPU time, thread priorities). Where a platform's ports
// differ in a way the link cannot change (Wine lets a second exclusive open
// through), the fixture says so and the check is skipped there.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/link_failure.h"
#include "link/serial_link.h"
#include "link_window.h"

namespace marovel::test {

// The device on the other side of a port.
class LinkDevice {
public:
    virtual ~LinkDevice() = default;

    virtual std::string PortName() const = 0;
    // The device sends these bytes (all of them, or the test fails).
    virtual void Send(std::string_view bytes) = 0;
    // Bytes waiting in the port's receive queue, and a wait for a count of
    // them: the kernel moves bytes from the device's side in chunks.
    virtual uint32_t Queued() = 0;
    virtual bool WaitQueued(uint32_t count, std::chrono::milliseconds timeout) = 0;
    // The device receives up to `count` bytes, waiting at most `timeout`.
    virtual std::string Receive(size_t count, std::chrono::milliseconds timeout) = 0;
    // The port's line as the device's side of it sees it, such as
    // "speed=115200 csize=8 parenb=0 cstopb=0 crtscts=0 icanon=0 echo=0
    // opost=0 ixon=0 icrnl=0" (one line).
    virtual std::string LineSettings() = 0;
    // The device is unplugged: the port hangs up.
    virtual void Unplug() = 0;
};

// A name that opens no port, and the stage at which its open fails.
struct UnopenablePort {
    std::string name;
    LinkFailureStage stage;
};

// Settings the port refuses, and how the failure names them.
struct RefusedSettings {
    std::string what;
    LinkSettings settings;  // owner left empty
    std::string named;
};

class PortFixture {
public:
    virtual ~PortFixture() = default;

    // Why the suite cannot run here; empty when it can.
    virtual std::string Problem() { return {}; }
    virtual LinkDevice& Device() = 0;
    // A second port with a device of its own; null where there is only one.
    virtual std::unique_ptr<LinkDevice> SecondDevice() = 0;
    virtual std::unique_ptr<LinkWindow> NewWindow() = 0;
    // Names that open no port on this platform.
    virtual std::vector<UnopenablePort> Unopenable() = 0;
    // Settings this platform's ports refuse, beyond those every port refuses.
    virtual std::vector<RefusedSettings> MoreRefusedSettings() { return {}; }
    // Whether another program, root or not, could take the port now.
    virtual bool AnotherProgramCanOpen() = 0;
    // Why this platform lets a second exclusive open of a port through (so
    // that the link cannot hold it alone); empty where it does not.
    virtual std::string SecondOpenLetThrough() { return {}; }
    // Descriptors or handles this process holds.
    virtual size_t HeldObjects() = 0;
    virtual double ProcessCpuMs() = 0;
    // This process's threads that run one step below normal priority.
    virtual int ThreadsBelowNormal() = 0;
};

// A platform's fixture, as the suite is instantiated with it.
struct PortFixtureKind {
    const char* name;
    std::unique_ptr<PortFixture> (*make)();
};

inline std::string PortFixtureName(const ::testing::TestParamInfo<PortFixtureKind>& info) {
    return info.param.name;
}

inline std::span<const uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Bytes without a zero among them, so a missing zero byte behind a block shows.
inline std::string Pattern(size_t count, int seed = 0) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>((i + static_cast<size_t>(seed)) % 251 + 1);
    }
    return bytes;
}

class LinkContract : public ::testing::TestWithParam<PortFixtureKind> {
protected:
    void SetUp() override;
    void TearDown() override;

    bool Open() { return link->Open(settings, device->PortName()); }
    // Closes the link; how long that took, in milliseconds.
    double CloseAndTime();

    std::unique_ptr<PortFixture> fixture;
    LinkDevice* device = nullptr;
    std::unique_ptr<LinkWindow> window;
    LinkSettings settings{};
    std::vector<std::string> notices;  // what the link reported
    std::unique_ptr<SerialLink> link;
};

}  // namespace marovel::test
