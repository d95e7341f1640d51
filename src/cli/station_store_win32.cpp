/*
 * Stands in for the unit store on Windows, where none is available: opening yields no store, the
 * digest is empty, and only the host name is really worked out.
 */
#include <windows.h>

#include "cli/station_store.h"

namespace marovel::cli {

std::unique_ptr<StationStore> OpenStationStore(const std::vector<std::string>& db,
                                               std::string& error) {
    // Null with error left empty tells the caller that no store was asked for, which is no
    // failure.
    if (!db.empty()) {
        error =
            "--db: the unit database is not available in the Windows build; the --log file "
            "keeps the station's units";
    }
    return nullptr;
}

std::string DefaultDatabaseText() {
    return "none: not available on Windows";
}

std::string HostStationName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // The size goes in as the buffer's capacity with its terminator and comes back as the name's
    // length without it. The conversions below use that length, so no terminator ends up in the
    // text.
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size)) {
        return {};
    }
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return {};
    }
    std::string text(static_cast<size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), text.data(), bytes, nullptr,
                            nullptr) != bytes) {
        return {};
    }
    return text;
}

std::string ProfileDigest(const Profile&) {
    return {};  // no SHA-256 library in the Windows build; the log gives the profile's name
}

}  // namespace marovel::cli
