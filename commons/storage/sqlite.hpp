// The SQLite store: one connection, guarded by one mutex held for the whole of
// each operation; every statement is prepared per call, parameters always bound.
// Takes no other lock while its mutex is held.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string_view>

#include "commons/storage/storage.hpp"

namespace commons::storage::sqlite {

inline constexpr const char* kDatabaseFile = "storage.db";
// A damaged file is kept aside as "storage.db.damaged-{local date and time}",
// with "-{n}" added from 2 when that name is taken.
inline constexpr std::string_view kKeptAsidePrefix = "storage.db.damaged-";
inline constexpr std::string_view kKeptAsideNotice =
    "storage.db is damaged ({}); kept it aside as {} and started a new store";
inline constexpr std::string_view kNotKeptAsideError =
    "storage.db is damaged ({}) and could not be kept aside: {}";
// How long a statement waits for another writer of the file before failing.
inline constexpr int kBusyTimeoutMs = 5000;

struct Connection;

class Sqlite final : public Storage {
  public:
    static Result<std::shared_ptr<Sqlite>> open(const std::filesystem::path& storage_dir, std::ostream& err);

    std::string debug_text() const override;
    Result<void> clear() override;
    Result<std::optional<std::string>> set(std::string_view key, std::string_view value) override;
    std::optional<std::string> get(std::string_view key) const override;
    std::vector<std::string> get_keys(std::optional<std::string_view> prefix) const override;
    Result<std::optional<std::string>> remove(std::string_view key) override;
    Result<std::optional<std::string>> lookup(std::string_view key) const override;
    Result<void> replace_all(std::span<const Entry> entries) override;
    Result<void> apply(std::span<const Change> changes) override;
    Result<std::vector<Row>> rows() const override;

    explicit Sqlite(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}

  private:
    std::shared_ptr<Connection> conn_;
};

}  // namespace commons::storage::sqlite
