// A file that records are appended to, with the few operations that keep it
// made of whole records: its size, a look at its last bytes, a write at the
// end, a sync to the disk, and a cut back to an earlier size. Only a regular
// file has a size that can be looked at and cut; a device or a pipe named
// as the file (/dev/full, /dev/stderr) is only written.
//
// The platform's own file calls (append_file_posix.cpp: a descriptor;
// append_file_win32.cpp: the Windows C library's, with the UTF-8 name
// converted). Every failure is an errno value. Used by the provisioning log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace marovel::cli {

class AppendFile {
public:
    // Opens path for appending, created when missing (read too, where it
    // may be, so that its end can be looked at); null with error set.
    static std::unique_ptr<AppendFile> Open(const std::string& path, int& error);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // A regular file, readable: Size, ReadAt and Truncate work on it.
    bool Seekable() const { return m_seekable; }

    // 0, or the errno of the failure.
    int Size(uint64_t& size) const;
    int ReadAt(uint64_t offset, size_t count, std::string& bytes) const;  // fewer at the end
    int Write(std::string_view bytes);                                    // all of them, at the end
    int Sync();  // what was written reaches the disk
    int Truncate(uint64_t size);

private:
    AppendFile(int fd, bool seekable) : m_fd(fd), m_seekable(seekable) {}
    const int m_fd;
    const bool m_seekable;
};

}  // namespace marovel::cli
