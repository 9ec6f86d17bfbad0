// An instant in UTC with nanoseconds, read from and written as RFC 3339 text.
// The written form is fixed (Z, fraction only when not zero), so that stored
// and deployed rooms keep one spelling of their creation time.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "commons/json/record.hpp"
#include "commons/result/internal_error.hpp"

namespace commons::datetime {

// The date parser's messages.
inline constexpr std::string_view kDateOutOfRange = "input is out of range";
inline constexpr std::string_view kDateInvalid = "input contains invalid characters";
inline constexpr std::string_view kDateTooShort = "premature end of input";
inline constexpr std::string_view kDateTrailing = "trailing input";
// What a "create_date" that is not a string is expected to be.
inline constexpr std::string_view kDateExpected = "an RFC 3339 formatted date and time string";

struct DateTime {
    std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0;   // 0 to 999999999

    static DateTime now();
    // RFC 3339 with any offset (or Z), converted to UTC; "T", "t" or " "
    // between date and time; fractions beyond nanoseconds are cut off.
    static commons::error::Result<DateTime> parse_rfc3339(std::string_view text);
    // 2025-03-01T10:20:30Z, 2025-03-01T10:20:30.250Z: 3, 6 or 9 digits of
    // fraction, the fewest that hold it exactly, none when zero.
    std::string rfc3339() const;

    friend bool operator==(const DateTime&, const DateTime&) = default;
    friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

}  // namespace commons::datetime

namespace commons::json {

template <>
struct Reader<commons::datetime::DateTime> {
    static Result<commons::datetime::DateTime> read(const Value& v, const Context& c);
};
template <>
struct Writer<commons::datetime::DateTime> {
    static Value write(const commons::datetime::DateTime& t) { return Value::from_string(t.rfc3339()); }
};
template <>
struct Debug<commons::datetime::DateTime> {
    static void append(std::string& out, const commons::datetime::DateTime& t) { out += t.rfc3339(); }
};

}  // namespace commons::json
