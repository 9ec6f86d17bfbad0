// The two line layouts of the log: the file one and the console one (which
// adds the target). Pure functions of a record and a broken-down local time.
#pragma once

#include <ctime>
#include <string>

#include "commons/logger/log.hpp"

namespace commons::logger {

// "{d(%X %x)} [{h({l}):<5}] {m}{n}"; never highlighted.
std::string format_file_line(const Record& record, const std::tm& local_time);

// "{d(%X %x)} [{h({l}):<5}][{t}] {m}{n}"; the level is coloured only when
// `highlight` is set (the output is a terminal).
std::string format_console_line(const Record& record, const std::tm& local_time, bool highlight);

// The current local time, broken down.
std::tm local_now();

}  // namespace commons::logger
