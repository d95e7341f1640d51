#include "units/unit_filter.h"

#include <algorithm>
#include <cctype>

#include "units/unit_time.h"

namespace marovel::units {
namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

class ConditionBuilder {
public:
    explicit ConditionBuilder(SqlDialect dialect) : m_dialect(dialect) {}

    std::string Next(SqlValue value) {
        m_condition.parameters.push_back(std::move(value));
        return Placeholder(m_dialect, m_condition.parameters.size());
    }
    std::string Time(UnitTime time) {
        if (m_dialect == SqlDialect::kSqlite) {
            return Next(UnitTimeMs(time));
        }
        return Next(UtcText(time)) + "::timestamptz";
    }
    void And(const std::string& term) {
        m_condition.where += (m_condition.where.empty() ? " WHERE " : " AND ") + term;
    }
    SqlCondition Take() { return std::move(m_condition); }

private:
    SqlDialect m_dialect;
    SqlCondition m_condition;
};

}  // namespace

std::string Placeholder(SqlDialect dialect, size_t number) {
    return (dialect == SqlDialect::kSqlite ? "?" : "$") + std::to_string(number);
}

SqlCondition FilterCondition(const UnitFilter& filter, SqlDialect dialect) {
    ConditionBuilder sql(dialect);
    if (filter.since) {
        sql.And("finished_at >= " + sql.Time(*filter.since));
    }
    if (filter.until) {
        sql.And("finished_at < " + sql.Time(*filter.until));
    }
    if (filter.result) {
        sql.And("result = " + sql.Next(std::string(ResultName(*filter.result))));
    }
    if (!filter.station.empty()) {
        sql.And("station = " + sql.Next(filter.station));
    }
    if (!filter.batch.empty()) {
        sql.And("batch = " + sql.Next(filter.batch));
    }
    if (!filter.profile.empty()) {
        const std::string& profile = filter.profile;
        const bool digest = profile.size() >= 8 && profile.size() <= 64 &&
                            std::all_of(profile.begin(), profile.end(), IsHexDigit);
        std::string term = "profile_name = " + sql.Next(profile);
        if (digest) {
            // 'g' sorts after every hex digit: the range holds exactly the
            // digests with this start, and an index serves it.
            const std::string lowest = sql.Next(profile);
            const std::string beyond = sql.Next(profile + "g");
            term += " OR (profile_sha256 >= " + lowest + " AND profile_sha256 < " + beyond + ")";
        }
        sql.And("(" + term + ")");
    }
    return sql.Take();
}

std::optional<IdRange> IdRangeOfPrefix(std::string_view prefix) {
    static constexpr std::string_view kShape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    if (prefix.empty() || prefix.size() > kShape.size()) {
        return std::nullopt;
    }
    IdRange range;
    for (size_t i = 0; i < kShape.size(); ++i) {
        const bool dash = kShape[i] == '-';
        if (i < prefix.size()) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(prefix[i])));
            if (dash ? c != '-' : !IsHexDigit(c)) {
                return std::nullopt;
            }
            range.lowest += c;
            range.highest += c;
        } else {
            range.lowest += dash ? '-' : '0';
            range.highest += dash ? '-' : 'f';
        }
    }
    return range;
}

}  // namespace marovel::units
