// The Windows C library's descriptors, opened by the UTF-8 name converted to
// UTF-16; _chsize_s cuts, FlushFileBuffers syncs.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "cli/append_file.h"
#include "res/wide_text_win32.h"

namespace marovel::cli {

std::unique_ptr<AppendFile> AppendFile::Open(const std::string& path, int& error) {
    const std::wstring name = Utf16(path);
    // _O_BINARY stops the C library from turning each \n into two bytes, which would make the size
    // and offsets disagree with the bytes passed in. _O_NOINHERIT keeps the descriptor out of
    // child processes.
    constexpr int kFlags = _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT;
    int fd = -1;
    bool readable = true;
    error = _wsopen_s(&fd, name.c_str(), _O_RDWR | kFlags, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    // Only a refused access is tried again, write-only. Such a file ends up not seekable, even
    // when it is a regular one.
    if (error == EACCES) {
        readable = false;
        error = _wsopen_s(&fd, name.c_str(), _O_WRONLY | kFlags, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    }
    if (error != 0) {
        return nullptr;
    }
    struct _stat64 node;
    if (_fstat64(fd, &node) != 0) {
        error = errno;
        // No AppendFile owns the descriptor yet, so it is closed by hand. errno is saved first
        // because _close may change it.
        _close(fd);
        return nullptr;
    }
    return std::unique_ptr<AppendFile>(
        new AppendFile(fd, readable && (node.st_mode & _S_IFMT) == _S_IFREG));
}

AppendFile::~AppendFile() {
    _close(m_fd);
}

int AppendFile::Size(uint64_t& size) const {
    struct _stat64 node;
    if (_fstat64(m_fd, &node) != 0) {
        return errno;
    }
    size = static_cast<uint64_t>(node.st_size);
    return 0;
}

int AppendFile::ReadAt(uint64_t offset, size_t count, std::string& bytes) const {
    // In append mode every write goes to the end whatever the position, so
    // moving it to read does not move the writes.
    if (_lseeki64(m_fd, static_cast<__int64>(offset), SEEK_SET) < 0) {
        return errno;
    }
    bytes.assign(count, '\0');
    size_t got = 0;
    while (got < count) {
        // _read returns an int, so one call may ask for at most INT_MAX bytes. A request for 3 GiB
        // takes at least two calls: up to 2147483647 bytes, then the remaining 1073741825.
        const size_t chunk = std::min<size_t>(count - got, INT_MAX);
        const int n = _read(m_fd, bytes.data() + got, static_cast<unsigned>(chunk));
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    // Cuts off the zero filling when the file ended before count bytes.
    bytes.resize(got);
    return 0;
}

int AppendFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const size_t chunk = std::min<size_t>(bytes.size(), INT_MAX);
        const int n = _write(m_fd, bytes.data(), static_cast<unsigned>(chunk));
        if (n < 0) {
            return errno;
        }
        // Without this, a write that takes nothing and reports no error would repeat for ever.
        if (n == 0) {
            return EIO;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

int AppendFile::Sync() {
    const intptr_t handle = _get_osfhandle(m_fd);
    if (handle == -1) {
        return EBADF;
    }
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(handle))) {
        // A console or a pipe (CON, NUL) has nothing to sync.
        const DWORD error = GetLastError();
        // Windows error codes are not errno values, so the remaining failures are all returned as
        // EIO.
        if (error != ERROR_INVALID_FUNCTION && error != ERROR_INVALID_HANDLE) {
            return EIO;
        }
    }
    return 0;
}

int AppendFile::Truncate(uint64_t size) {
    // _chsize_s returns 0 or the errno value itself, so errno need not be read.
    return _chsize_s(m_fd, static_cast<__int64>(size));
}

}  // namespace marovel::cli
