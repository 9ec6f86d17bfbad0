// A store that passes everything to a real one but fails every write from the
// Nth on (N counted from 0), as a disk that fills or a lock that never comes
// would. Tests loop N over every write of a full run, as SQLite's own anomaly
// tests do, and check each failure is reported and leaves the store consistent.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "commons/storage/storage.hpp"

namespace testkit::storage {

using commons::error::Result;

class FailingStore final : public commons::storage::Storage {
  public:
    // The error text of a failed write.
    static constexpr const char* kError = "disk I/O error (injected)";
    static constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

    FailingStore(std::shared_ptr<Storage> inner, std::size_t fail_from = kNever)
        : inner_(std::move(inner)), fail_from_(fail_from) {}

    // Writes tried so far, failed ones included: after a run with kNever, the
    // number of writes a full run makes.
    std::size_t writes() const;

    std::string debug_text() const override;
    Result<void> clear() override;
    Result<std::optional<std::string>> set(std::string_view key, std::string_view value) override;
    std::optional<std::string> get(std::string_view key) const override { return inner_->get(key); }
    std::vector<std::string> get_keys(std::optional<std::string_view> prefix) const override {
        return inner_->get_keys(prefix);
    }
    Result<std::optional<std::string>> remove(std::string_view key) override;
    Result<std::optional<std::string>> lookup(std::string_view key) const override {
        return inner_->lookup(key);
    }
    Result<void> replace_all(std::span<const Entry> entries) override;
    // One write, whatever its size.
    Result<void> apply(std::span<const Change> changes) override;
    Result<std::vector<Row>> rows() const override { return inner_->rows(); }

  private:
    // Counts one write; true when it must fail.
    bool fails_now();

    std::shared_ptr<Storage> inner_;
    const std::size_t fail_from_;
    mutable std::mutex mutex_;
    std::size_t writes_ = 0;  // guarded by mutex_
};

}  // namespace testkit::storage
