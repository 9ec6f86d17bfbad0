// Where formatted records go. An appender writes each record whole under its
// own lock, so records of different threads never interleave.
#pragma once

#include "commons/logger/log.hpp"

namespace commons::logger {

class Appender {
  public:
    virtual ~Appender() = default;
    // Never fails: a write error is reported on standard error and dropped.
    virtual void append(const Record& record) = 0;
};

}  // namespace commons::logger
