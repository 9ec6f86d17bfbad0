/*
 * Converts between RFC 3339 text and a count of UTC seconds plus nanoseconds. Parsing walks the
 * text once with a cursor, checks the ranges, turns the date into days since 1970 and subtracts
 * the offset; writing splits the seconds into days and time of day and runs the day arithmetic
 * backwards. Both directions keep the nanoseconds non-negative, so instants before 1970 have
 * negative seconds and a fraction that counts forward. The JSON reader at the end adds the value's
 * position to the parser's message.
 */
#include "commons/datetime/date_time.hpp"

#include <chrono>

#include <fmt/format.h>

namespace commons::datetime {

namespace {

using commons::error::fail;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February are counted with the previous year, which puts the leap day at the end
    // of a year starting in March. For 2024-02-29: y is 2023, era 5, yoe 23, doy 365 and doe 8765,
    // giving 730485 + 8765 - 719468 = 19782 days.
    y -= m <= 2;
    // Integer division truncates toward zero; subtracting 399 first makes it round down for
    // negative years, so yoe stays within 0 to 399. January of year 0 arrives here as y = -1 and
    // gives era -1, yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The inverse of days_from_civil. Day -1 becomes z = 719467, era 4, doe 135079, yoe 369, doy 305
// and mp 9, which is 1969-12-31.
Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out the leap days before dividing by 365. On the last day of an era,
    // doe 146096, the sum is 146096 - 100 + 4 - 1 = 145999 and the year 399; without the last term
    // it would be 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return Civil{static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// The month must be 1 to 12, as it indexes the table.
unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// A forward-only reader over borrowed text. peek and skip do no bounds check, so callers test
// at_end first.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool at_end() const { return at_ == text_.size(); }
    char peek() const { return text_[at_]; }
    void skip() { ++at_; }

    // Exactly n digits.
    commons::error::Result<unsigned> digits(std::size_t n) {
        // Cannot overflow here, since callers ask for at most four digits.
        unsigned out = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (at_end()) return fail(std::string(kDateTooShort));
            const char c = peek();
            if (c < '0' || c > '9') return fail(std::string(kDateInvalid));
            out = out * 10 + static_cast<unsigned>(c - '0');
            skip();
        }
        return out;
    }
    // Consumes one character if it is among those in any_of; running out of text and finding a
    // wrong character are distinct errors.
    commons::error::Result<void> expect(std::string_view any_of) {
        if (at_end()) return fail(std::string(kDateTooShort));
        if (any_of.find(peek()) == std::string_view::npos) return fail(std::string(kDateInvalid));
        skip();
        return {};
    }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

DateTime DateTime::now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    std::int64_t secs = ns / 1'000'000'000;
    std::int64_t rest = ns % 1'000'000'000;
    // Before 1970 the remainder is negative. Half a second before the epoch gives secs 0 and rest
    // -500000000, which becomes secs -1 and nanos 500000000.
    if (rest < 0) {
        rest += 1'000'000'000;
        --secs;
    }
    return DateTime{secs, static_cast<std::uint32_t>(rest)};
}

// Apart from the offset's own limits, ranges are checked after the whole text has been read, so a
// text with both month 13 and trailing characters is reported as trailing input.
commons::error::Result<DateTime> DateTime::parse_rfc3339(std::string_view text) {
    Cursor in(text);
    const unsigned year = QNLY_TRY(in.digits(4));
    QNLY_TRY(in.expect("-"));
    const unsigned month = QNLY_TRY(in.digits(2));
    QNLY_TRY(in.expect("-"));
    const unsigned day = QNLY_TRY(in.digits(2));
    QNLY_TRY(in.expect("Tt "));
    const unsigned hour = QNLY_TRY(in.digits(2));
    QNLY_TRY(in.expect(":"));
    const unsigned minute = QNLY_TRY(in.digits(2));
    QNLY_TRY(in.expect(":"));
    const unsigned second = QNLY_TRY(in.digits(2));
    std::uint32_t nanos = 0;
    if (!in.at_end() && in.peek() == '.') {
        in.skip();
        std::size_t count = 0;
        while (!in.at_end() && in.peek() >= '0' && in.peek() <= '9') {
            // Digits past the ninth are consumed but dropped. Shorter fractions are scaled up
            // below: ".25" gives 25 with count 2, then seven multiplications make 250000000.
            if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(in.peek() - '0');
            ++count;
            in.skip();
        }
        if (count == 0)
            return in.at_end() ? fail(std::string(kDateTooShort)) : fail(std::string(kDateInvalid));
        for (std::size_t i = count; i < 9; ++i) nanos *= 10;
    }
    if (in.at_end()) return fail(std::string(kDateTooShort));
    std::int64_t offset = 0;
    const char zone = in.peek();
    if (zone == 'Z' || zone == 'z') {
        in.skip();
    } else if (zone == '+' || zone == '-') {
        in.skip();
        const unsigned oh = QNLY_TRY(in.digits(2));
        QNLY_TRY(in.expect(":"));
        const unsigned om = QNLY_TRY(in.digits(2));
        if (oh > 23 || om > 59) return fail(std::string(kDateOutOfRange));
        // Positive offsets are ahead of UTC, so the offset is subtracted at the end:
        // 01:00:00+01:00 is 3600 - 3600 = 0 seconds into the UTC day.
        offset = (zone == '-' ? -1 : 1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
    } else {
        return fail(std::string(kDateInvalid));
    }
    if (!in.at_end()) return fail(std::string(kDateTrailing));
    // The month is tested before days_in_month is called, and short-circuiting keeps a bad month
    // away from its table. Second 60 is refused, so leap seconds are not accepted.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 59)
        return fail(std::string(kDateOutOfRange));
    const std::int64_t local = days_from_civil(year, month, day) * 86400 +
                               static_cast<std::int64_t>(hour * 3600 + minute * 60 + second);
    return DateTime{local - offset, nanos};
}

std::string DateTime::rfc3339() const {
    std::int64_t days = seconds / 86400;
    std::int64_t in_day = seconds % 86400;
    // Rounds down for instants before 1970: second -1 becomes day -1 and 86399, that is 23:59:59.
    if (in_day < 0) {
        in_day += 86400;
        --days;
    }
    const Civil c = civil_from_days(days);
    // The sign is written apart because the width in {:04} would count it: year -1 becomes
    // "-0001", not "-001". Such a year can arise when a positive offset is taken from the start of
    // year 0.
    std::string out = c.year < 0 ? fmt::format("-{:04}", -c.year) : fmt::format("{:04}", c.year);
    out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", c.month, c.day, in_day / 3600, in_day / 60 % 60,
                       in_day % 60);
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0)
            out += fmt::format(".{:03}", nanos / 1'000'000);
        else if (nanos % 1'000 == 0)
            out += fmt::format(".{:06}", nanos / 1'000);
        else
            out += fmt::format(".{:09}", nanos);
    }
    out += 'Z';
    return out;
}

}  // namespace commons::datetime

namespace commons::json {

Result<commons::datetime::DateTime> Reader<commons::datetime::DateTime>::read(const Value& v,
                                                                              const Context& c) {
    using commons::datetime::DateTime;
    if (v.kind() != Kind::String)
        return std::unexpected(invalid_type(v, c, commons::datetime::kDateExpected));
    auto t = DateTime::parse_rfc3339(v.as_string());
    if (!t) return std::unexpected(custom(v, c, t.error().message()));
    return *t;
}

}  // namespace commons::json
