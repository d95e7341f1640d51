// The keys of marovel-hubsim: lines typed on standard input, "r" to
// power-cycle the hub and "q" to quit (trailing blanks and a CR ignored).
//
// Standard input may be no keyboard at all: a file, a pipe from a script, or
// /dev/zero, which never ends and never holds a line end. KeyInput therefore
// gives up on an input that has brought kJunkLimit bytes since its last key
// without one: nobody types that much by hand, and reading on would keep a
// core busy and the unfinished line growing. hubsim_main.cpp feeds it what
// it reads and stops reading once it has given up.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace marovel::hubsim {

enum class Key { kPowerCycle, kQuit, kUnknown };

class KeyInput {
public:
    static constexpr size_t kJunkLimit = 4096;

    // Appends the keys of the lines that `bytes` completes; returns false
    // once the input has given up (then and from then on, nothing more is
    // taken).
    bool Take(std::string_view bytes, std::vector<Key>& keys);
    bool GaveUp() const { return m_gaveUp; }

private:
    std::string m_line;     // the line typed so far
    size_t m_sinceKey = 0;  // bytes since the last line that was a key
    bool m_gaveUp = false;
};

}  // namespace marovel::hubsim
