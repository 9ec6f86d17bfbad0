// The configuration as the process shares it: one instance behind one
// read-write lock, and the one lock that serialises every clone of the library.
// Lock order: a registry's lock before `SharedConfig::lock`; `SYNC_LOCK` is
// taken while `SharedConfig::lock` is held for writing, never the other way.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "commons/config/config.hpp"

namespace commons::config {

struct SharedConfig {
    explicit SharedConfig(Config c) : config(std::move(c)) {}

    mutable std::shared_mutex lock;  // guards config
    Config config;
};

// Serialises the first clone and every re-clone of the library.
extern std::mutex SYNC_LOCK;

}  // namespace commons::config
