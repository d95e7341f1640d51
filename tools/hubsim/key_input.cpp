/*
 * Builds lines byte by byte across calls, so a key may arrive split over several reads.
 */
#include "hubsim/key_input.h"

namespace marovel::hubsim {

bool KeyInput::Take(std::string_view bytes, std::vector<Key>& keys) {
    for (const char c : bytes) {
        if (m_gaveUp) {
            break;
        }
        ++m_sinceKey;
        if (c != '\n') {
            m_line.push_back(c);
        } else {
            while (!m_line.empty() && (m_line.back() == '\r' || m_line.back() == ' ')) {
                m_line.pop_back();
            }
            if (m_line == "r" || m_line == "q") {
                keys.push_back(m_line == "r" ? Key::kPowerCycle : Key::kQuit);
                // Unknown and empty lines leave the count running, so endless text gives up too.
                m_sinceKey = 0;
            } else if (!m_line.empty()) {
                keys.push_back(Key::kUnknown);
            }
            m_line.clear();
        }
        // The 4097th byte since a key gives up unless it completes one; keys already appended
        // stay.
        if (m_sinceKey > kJunkLimit) {
            m_gaveUp = true;
            m_line.clear();
        }
    }
    return !m_gaveUp;
}

}  // namespace marovel::hubsim
