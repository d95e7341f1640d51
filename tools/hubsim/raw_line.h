// One end of a pseudo-terminal made a raw line, 8N1 at 115200, like the
// hub's: bytes cross it unchanged, without echo or line-end translation. The
// simulated hub sets both of its ends so; tests set up their own pairs and
// ports the same way.
#pragma once

#include <string>

namespace marovel::hubsim {

// False, with the failing call and its reason in *error, when it cannot.
bool MakeRawLine(int fd, std::string* error);

}  // namespace marovel::hubsim
