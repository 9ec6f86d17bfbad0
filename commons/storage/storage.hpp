// The key-value store interface: text keys to text values, shared by reference
// counting and usable from any thread. Every operation is one atomic step;
// a caller that needs several steps to be one must serialize them itself.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commons/result/internal_error.hpp"

namespace commons::config {
class Config;
}

namespace commons::storage {

using commons::error::Result;

class Storage {
  public:
    using Entry = std::pair<std::string, std::string>;
    // A stored row; a value that is not text (never written by this system) is none.
    using Row = std::pair<std::string, std::optional<std::string>>;
    // One step of a batch: the key set to the value, or removed without one.
    struct Change {
        std::string key;
        std::optional<std::string> value;
    };

    virtual ~Storage() = default;

    // Short description for log and debug output.
    virtual std::string debug_text() const = 0;
    virtual Result<void> clear() = 0;
    // Answers the value the key had before.
    virtual Result<std::optional<std::string>> set(std::string_view key, std::string_view value) = 0;
    // Never fails: a store error is logged and reads as no value.
    virtual std::optional<std::string> get(std::string_view key) const = 0;
    // Keys that begin with the prefix byte for byte (all keys without one).
    // Never fails: a store error is logged and gives the empty list.
    virtual std::vector<std::string> get_keys(std::optional<std::string_view> prefix) const = 0;
    // Answers the value the key had before; a missing key is no error.
    virtual Result<std::optional<std::string>> remove(std::string_view key) = 0;

    // Like get, but a store error is returned rather than read as no value, so
    // that a read-change-write caller never writes over a value it could not read.
    virtual Result<std::optional<std::string>> lookup(std::string_view key) const = 0;
    // Clears the store and writes the entries in order, all or nothing.
    virtual Result<void> replace_all(std::span<const Entry> entries) = 0;
    // Sets and removes the keys in order, all or nothing.
    virtual Result<void> apply(std::span<const Change> changes) = 0;
    // Every row in the store's order, read in one step; a store that cannot be
    // read is an error, never an empty list.
    virtual Result<std::vector<Row>> rows() const = 0;
};

// Opens "storage.db" in the given storage directory (created private to the
// user when missing). A missing or empty file is given the table. A file that
// the database library finds damaged is kept aside under a dated name, said so
// in the log and on `err`, and a new store is started; when it cannot be kept
// aside, open fails and the file is left as it was.
Result<std::shared_ptr<Storage>> open(const std::filesystem::path& storage_dir, std::ostream& err);
// The same, saying a kept-aside file on standard error.
Result<std::shared_ptr<Storage>> open(const std::filesystem::path& storage_dir);
// The same in the configuration's storage directory; the caller holds the
// configuration's read lock for the call.
Result<std::shared_ptr<Storage>> open(const commons::config::Config& config);

}  // namespace commons::storage
