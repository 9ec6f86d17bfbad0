#include "commons/logger/line_format.hpp"

#include <chrono>

#include <fmt/format.h>

namespace commons::logger {

namespace {

// Time as HH:MM:SS, then the date as MM/DD/YY, whatever the locale.
void append_stamp(std::string& out, const std::tm& t) {
    fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02} {:02}/{:02}/{:02}", t.tm_hour, t.tm_min,
                   t.tm_sec, t.tm_mon + 1, t.tm_mday, ((t.tm_year % 100) + 100) % 100);
}

std::string_view colour_of(Level level) {
    switch (level) {
        case Level::Error: return "\x1b[1;31m";
        case Level::Warn: return "\x1b[33m";
        case Level::Info: return "\x1b[32m";
        case Level::Debug: return "\x1b[36m";
        case Level::Trace: return "\x1b[2m";
        case Level::Off: break;
    }
    return "";
}

void append_level(std::string& out, Level level, bool highlight) {
    std::string_view name = level_name(level);
    if (highlight) {
        out += colour_of(level);
        out += name;
        out += "\x1b[0m";
    } else {
        out += name;
    }
    if (name.size() < 5) out.append(5 - name.size(), ' ');
}

}  // namespace

std::string format_file_line(const Record& record, const std::tm& local_time) {
    std::string out;
    out.reserve(24 + record.message.size());
    append_stamp(out, local_time);
    out += " [";
    append_level(out, record.level, false);
    out += "] ";
    out += record.message;
    out += '\n';
    return out;
}

std::string format_console_line(const Record& record, const std::tm& local_time, bool highlight) {
    std::string out;
    out.reserve(40 + record.target.size() + record.message.size());
    append_stamp(out, local_time);
    out += " [";
    append_level(out, record.level, highlight);
    out += "][";
    out += record.target;
    out += "] ";
    out += record.message;
    out += '\n';
    return out;
}

std::tm local_now() {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

}  // namespace commons::logger
