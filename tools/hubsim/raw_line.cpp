/*
 * Reads the current settings, changes a copy and applies it in one tcsetattr call, so an earlier
 * failure leaves the line as it was.
 */
#include "hubsim/raw_line.h"

#include <termios.h>

#include <cerrno>

#include "hubsim/sys_error.h"

namespace marovel::hubsim {

bool MakeRawLine(int fd, std::string* error) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        *error = SysError("tcgetattr", errno);
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // A blocking read waits for at least one byte, without a timeout.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, B115200) != 0 || ::cfsetospeed(&tio, B115200) != 0) {
        *error = SysError("cfsetspeed", errno);
        return false;
    }
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        *error = SysError("tcsetattr", errno);
        return false;
    }
    return true;
}

}  // namespace marovel::hubsim
