// Where `marovel-cli units` reads units from: a station's SQLite file, or
// the floor's server (a postgresql:// URL). Both answer the same filters
// with the same records, oldest first.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "units/unit_filter.h"
#include "units/unit_record.h"

namespace marovel::units {

class UnitSource {
public:
    virtual ~UnitSource() = default;
    // The file's path, or the server's URL without its password.
    virtual const std::string& Shown() const = 0;
    // Each unit the filter asks for, oldest first; "" or why the query failed.
    virtual std::string Query(const UnitFilter& filter,
                              const std::function<void(const UnitRecord&)>& each) = 0;
    // The one unit whose id is, or starts with, `id` (in either case); ""
    // or why there is none: "ID: no unit has this id", "ID: several units'
    // ids start with this; give more of it".
    virtual std::string Find(std::string_view id, UnitRecord& unit) = 0;
};

// A path, or a postgresql:// URL. A file must exist; it is brought to this
// program's schema if older. A server is read as it is, never changed;
// `timeout` bounds connecting and each query. Null with error set.
std::unique_ptr<UnitSource> OpenUnitSource(
    const std::string& where, std::string& error,
    std::chrono::milliseconds busyTimeout = std::chrono::seconds(5),
    std::chrono::milliseconds timeout = std::chrono::minutes(2));

}  // namespace marovel::units
