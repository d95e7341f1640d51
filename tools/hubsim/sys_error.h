// A failed system call as one line of text: what was tried, then the
// system's reason for errno, as in "poll: Interrupted system call". The
// simulated hub, its pseudo-terminal set-up and marovel-hubsim word every
// failure of a call through this one function.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

namespace marovel::hubsim {

std::string SysError(std::string_view what, int error = errno);

}  // namespace marovel::hubsim
