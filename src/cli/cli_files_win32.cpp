// The files of marovel-cli on Windows: paths arrive as UTF-8 and are opened
// through the wide functions, so that any name the user can type works.
#include <windows.h>

#include <string>

#include "cli/cli_files.h"
#include "config/profile_reader.h"
#include "link/unique_handle_win32.h"
#include "res/wide_text_win32.h"

namespace marovel::cli {
namespace {

// Callers pass GetLastError() as the argument, so the code is captured before FormatMessageW or
// any other call here can replace it.
std::string Failure(const std::string& path, const char* what, DWORD error) {
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in text, hence the cast and the
    // LocalFree below. Inserts such as %1 stay as they are, because no arguments are supplied for
    // them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // Kept when the system has no English text for the code: error 5 then reads "error 5".
    std::string reason = "error " + std::to_string(error);
    if (length > 0 && text != nullptr) {
        reason = Utf8(std::wstring_view(text, length));
        // System messages end in a full stop and a line end; "Access is denied.\r\n" becomes
        // "Access is denied", so that it fits into a longer message.
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                                   reason.back() == '.' || reason.back() == ' ')) {
            reason.pop_back();
        }
    }
    if (text != nullptr) {
        LocalFree(text);
    }
    return path + ": " + what + ": " + reason;
}

}  // namespace

// Reads the whole file into memory, then has ReadProfile parse it. Any failure comes back in
// error, with profile left as it was constructed.
LoadedProfile LoadProfile(const std::string& path) {
    LoadedProfile loaded;
    const UniqueHandle file(CreateFileW(Utf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        loaded.error = Failure(path, "cannot be opened", GetLastError());
        return loaded;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr)) {
            loaded.error = Failure(path, "cannot be read", GetLastError());
            return loaded;
        }
        // A successful read of zero bytes is the end of the file.
        if (got == 0) {
            break;
        }
        text.append(buffer, got);
        // Checked after every chunk, so an endless or huge input stops at most one buffer (8192
        // bytes) past the limit. The shift turns bytes into KiB for the message.
        if (text.size() > kProfileSizeLimit) {
            loaded.error = path + ": larger than " + std::to_string(kProfileSizeLimit >> 10) +
                           " KiB, which no profile is";
            return loaded;
        }
    }
    ProfileReading reading = ReadProfile(text, path);
    loaded.profile = reading.profile;
    loaded.error = std::move(reading.error);
    return loaded;
}

std::string WriteOutput(const std::string& text, const std::string& path, std::ostream& out) {
    if (path.empty()) {
        out << text;
        out.flush();
        return out ? std::string() : std::string("standard output: cannot be written");
    }
    // Share mode 0 keeps others from opening the file while it is written; CREATE_ALWAYS empties
    // an existing file before the first byte goes out.
    const UniqueHandle file(CreateFileW(Utf16(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        return Failure(path, "cannot be created", GetLastError());
    }
    size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so the text goes out in pieces of at most 1 MiB:
        // 2,500,000 bytes are asked for as 1,048,576, 1,048,576 and 402,848.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 20));
        if (!WriteFile(file.Get(), text.data() + done, chunk, &written, nullptr)) {
            return Failure(path, "cannot be written", GetLastError());
        }
        // Advances by what was really written, so a short write is continued from where it
        // stopped.
        done += written;
    }
    // A full disk may show only when the data reaches it; a device named as
    // the output (NUL, CON) cannot be flushed and need not be.
    if (!FlushFileBuffers(file.Get())) {
        const DWORD error = GetLastError();
        if (error != ERROR_INVALID_FUNCTION && error != ERROR_INVALID_HANDLE) {
            return Failure(path, "cannot be written", error);
        }
    }
    return {};
}

}  // namespace marovel::cli
