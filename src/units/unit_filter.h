// Which units a query asks for, and the SQL that asks it of either store.
// The SQL is built from fixed text only; every value the user gave travels
// as a parameter. Filters combine with AND; each one given narrows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "units/unit_record.h"

namespace marovel::units {

struct UnitFilter {
    std::optional<UnitTime> since;  // finished at or after
    std::optional<UnitTime> until;  // finished before
    std::optional<UnitResult> result;
    std::string station;  // "" any
    std::string batch;    // "" any
    // "" any; a profile's name, or the start (8 or more hex digits) of its SHA-256
    std::string profile;
    size_t limit = 0;  // only the latest this many (still listed oldest first); 0 all
};

enum class SqlDialect { kSqlite, kPostgres };

// A parameter: times as milliseconds for SQLite, as text for PostgreSQL.
struct SqlValue {
    SqlValue(int64_t value) : isNumber(true), number(value) {}
    SqlValue(std::string value) : text(std::move(value)) {}
    bool isNumber = false;
    int64_t number = 0;
    std::string text;
};

struct SqlCondition {
    std::string where;  // " WHERE ..." or ""
    std::vector<SqlValue> parameters;
};

SqlCondition FilterCondition(const UnitFilter& filter, SqlDialect dialect);

// The ids that start with `prefix` as a range of ids: the lowest and the
// highest UUID with that start (upper-case digits count as lower-case); none when the prefix is not
// the start of a UUID (hex digits, dashes where a UUID has them).
struct IdRange {
    std::string lowest;
    std::string highest;
};
std::optional<IdRange> IdRangeOfPrefix(std::string_view prefix);

// "?3" or "$3".
std::string Placeholder(SqlDialect dialect, size_t number);

}  // namespace marovel::units
