// The wide C functions of the Windows C library, with the UTF-8 name
// converted at the seam; FlushFileBuffers is the sync, and MoveFileExW with
// write-through the replacing rename.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "config/utf8_file.h"
#include "res/wide_text_win32.h"

namespace marovel {
namespace {

// The system's own words for a Win32 error.
std::string SystemText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) {
        return "error " + std::to_string(error);
    }
    std::string words = Utf8(std::wstring_view(text, length));
    LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.' ||
                              words.back() == ' ')) {
        words.pop_back();
    }
    return words;
}

std::string Failed(const char* step, DWORD error) {
    return std::string(step) + ": " + SystemText(error);
}

// One owner for the new file's handle.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : m_handle(handle) {}
    ~FileHandle() { Close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE Get() const { return m_handle; }
    bool Valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    // False when the system reports a failure, which may be a late write's.
    bool Close() {
        const HANDLE handle = std::exchange(m_handle, INVALID_HANDLE_VALUE);
        return handle == INVALID_HANDLE_VALUE || CloseHandle(handle) != 0;
    }

private:
    HANDLE m_handle;
};

// Whether the name leads to a file on a disk, or to nothing yet: a device
// (NUL, CON, a COM port) or a pipe has nothing to rename over.
bool DiskFileOrNew(const std::wstring& path) {
    FileHandle existing(CreateFileW(path.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!existing.Valid()) {
        return true;  // the steps that follow tell why, when it matters
    }
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileType(existing.Get()) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(existing.Get(), &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Writes a device, a pipe or a folder's name as it stands; a folder then
// refuses as before.
std::string WriteInPlace(const std::string& path, std::string_view text) {
    std::FILE* file = OpenUtf8File(path, "wb");
    if (file == nullptr) {
        return std::string("cannot be created: ") + std::strerror(errno);
    }
    int error = 0;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
        error = errno;
    } else {
        error = SyncFile(file);
    }
    if (std::fclose(file) != 0 && error == 0) {
        error = errno;
    }
    return error == 0 ? std::string() : std::string("cannot be written: ") + std::strerror(error);
}

// A name for the new file beside target, marked as a file in the making
// should a kill leave it behind.
std::wstring NewName(const std::wstring& target) {
    static std::atomic<unsigned> counter{0};
    const size_t slash = target.find_last_of(L"/\\");
    const size_t nameAt = slash == std::wstring::npos ? 0 : slash + 1;
    return target.substr(0, nameAt) + L"." + target.substr(nameAt) + L"." +
           std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) + L".tmp";
}

std::string WriteNewFile(HANDLE file, std::string_view text) {
    while (!text.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 30));
        if (!WriteFile(file, text.data(), chunk, &written, nullptr)) {
            return Failed("cannot be written", GetLastError());
        }
        text.remove_prefix(written);
    }
    if (!FlushFileBuffers(file)) {
        return Failed("cannot be written", GetLastError());
    }
    return {};
}

}  // namespace

std::FILE* OpenUtf8File(const std::string& path, const char* mode) {
    return _wfopen(Utf16(path).c_str(), Utf16(mode).c_str());
}

int SyncFile(std::FILE* file) {
    if (std::fflush(file) != 0) {
        return errno;
    }
    const intptr_t handle = _get_osfhandle(_fileno(file));
    if (handle == -1) {
        return EBADF;
    }
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(handle))) {
        // A console or a pipe (CON, NUL) has nothing to sync.
        const DWORD error = GetLastError();
        if (error != ERROR_INVALID_FUNCTION && error != ERROR_INVALID_HANDLE) {
            return EIO;
        }
    }
    return 0;
}

// A symbolic link named as the file is replaced itself, as MoveFileExW
// replaces it; links to files are rare on Windows and need a privilege.
std::string ReplaceFileContents(const std::string& path, std::string_view text) {
    const std::wstring target = Utf16(path);
    if (!DiskFileOrNew(target)) {
        return WriteInPlace(path, text);
    }
    std::wstring name;
    HANDLE created = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = NewName(target);
        created = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    if (created == INVALID_HANDLE_VALUE) {
        return Failed("cannot be created", GetLastError());
    }
    FileHandle file(created);
    std::string failure = WriteNewFile(file.Get(), text);
    if (!file.Close() && failure.empty()) {
        failure = Failed("cannot be written", GetLastError());
    }
    // Write-through: the call returns once the rename is on the disk.
    if (failure.empty() && !MoveFileExW(name.c_str(), target.c_str(),
                                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failure = Failed("cannot be replaced", GetLastError());
    }
    if (!failure.empty()) {
        DeleteFileW(name.c_str());  // nothing more can be done should this fail too
    }
    return failure;
}

}  // namespace marovel
