// The window program's serial link: one platform link for the whole run,
// reached through the free functions its exchanges call, with g_bLinkOpen
// kept equal to whether it is open. Window thread only.
#include <memory>
#include <utility>

#include "link/serial_link.h"

namespace marovel {

int g_bLinkOpen = 0;

namespace {

LinkNotice g_notice;

SerialLink& PlatformLink() {
    // Made at the first use, so that the notice set at start-up reaches it.
    static const std::unique_ptr<SerialLink> link =
        MakePlatformSerialLink([](std::string_view text) {
            if (g_notice) {
                g_notice(text);
            }
        });
    return *link;
}

// DefaultSerialLink(): the free functions as a SerialLink.
class DefaultLink final : public SerialLink {
public:
    int Open(const LinkSettings& settings, const char* portName) override {
        return OpenSerialLink(&settings, portName);
    }
    uint32_t Write(const void* bytes, uint32_t count) override {
        return WriteSerialLink(bytes, count);
    }
    int Close() override { return CloseSerialLink(); }
    bool IsOpen() const override { return g_bLinkOpen != 0; }
    const LinkFailure& LastFailure() const override { return LastLinkFailure(); }
};

}  // namespace

int OpenSerialLink(const LinkSettings* settings, const char* portName) {
    if (settings == nullptr) {
        return 0;
    }
    const int opened = PlatformLink().Open(*settings, portName);
    g_bLinkOpen = PlatformLink().IsOpen() ? 1 : 0;
    return opened;
}

uint32_t WriteSerialLink(const void* bytes, uint32_t count) {
    return PlatformLink().Write(bytes, count);
}

int CloseSerialLink() {
    PlatformLink().Close();
    g_bLinkOpen = 0;
    return 1;
}

const LinkFailure& LastLinkFailure() {
    return PlatformLink().LastFailure();
}

SerialLink& DefaultSerialLink() {
    static DefaultLink link;
    return link;
}

void SetDefaultLinkNotice(LinkNotice notice) {
    g_notice = std::move(notice);
}

}  // namespace marovel
