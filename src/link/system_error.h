// The system's error numbers as std::error_code, so that one value carries
// both the number and the system's own words for it.
//
// POSIX: errno values in std::system_category, whose message is strerror's.
// Windows: Win32 error codes in a category of the same numbering whose
// message is FormatMessageW's text in UTF-8; the standard library's own
// system category there words them through FormatMessageA, in the ANSI code
// page, which a Chinese Windows gives in GBK. Used by the serial link and the
// port state wherever a system call fails.
#pragma once

#include <system_error>

namespace marovel {

// A system error number as an error code (0: no error).
std::error_code SystemError(int code);

// The error of the system call that has just failed on this thread (errno,
// or GetLastError() on Windows).
std::error_code LastSystemError();

}  // namespace marovel
