// The one failure the store's internals raise: a message that is complete
// for the user (it names the file or the server, with the server's password
// taken out). The store's public calls catch it and return the message, so
// that nothing outside src/units sees an exception from here.
#pragma once

#include <stdexcept>
#include <string>

namespace marovel::units {

class StoreError : public std::runtime_error {
public:
    explicit StoreError(const std::string& message) : std::runtime_error(message) {}
};

// Runs work; returns "" or the message of the StoreError (or of any other
// exception, prefixed with `where`) it raised.
template <typename Work>
std::string Guarded(const std::string& where, Work&& work) {
    try {
        work();
        return {};
    } catch (const StoreError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return where + ": " + e.what();
    }
}

}  // namespace marovel::units
