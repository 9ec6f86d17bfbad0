// A store that lists keys as an SQL LIKE of prefix + "%" would: ASCII letters
// in either case, "_" and "%" in the prefix matching any character. Everything
// else passes to the real store. For callers that must not trust the listing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commons/storage/storage.hpp"

namespace testkit::storage {

using commons::error::Result;

class LikeStore final : public commons::storage::Storage {
  public:
    explicit LikeStore(std::shared_ptr<Storage> inner) : inner_(std::move(inner)) {}

    std::string debug_text() const override { return "LikeStore { inner: " + inner_->debug_text() + " }"; }
    Result<void> clear() override { return inner_->clear(); }
    Result<std::optional<std::string>> set(std::string_view key, std::string_view value) override {
        return inner_->set(key, value);
    }
    std::optional<std::string> get(std::string_view key) const override { return inner_->get(key); }
    std::vector<std::string> get_keys(std::optional<std::string_view> prefix) const override;
    Result<std::optional<std::string>> remove(std::string_view key) override { return inner_->remove(key); }
    Result<std::optional<std::string>> lookup(std::string_view key) const override {
        return inner_->lookup(key);
    }
    Result<void> replace_all(std::span<const Entry> entries) override { return inner_->replace_all(entries); }
    Result<void> apply(std::span<const Change> changes) override { return inner_->apply(changes); }
    Result<std::vector<Row>> rows() const override { return inner_->rows(); }

  private:
    std::shared_ptr<Storage> inner_;
};

}  // namespace testkit::storage
