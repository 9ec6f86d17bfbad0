// A store that passes every operation to a real one: the base of the doubles
// that change one or two operations and leave the rest as they are.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commons/storage/storage.hpp"

namespace testkit::storage {

using commons::error::Result;

class ForwardingStore : public commons::storage::Storage {
  public:
    explicit ForwardingStore(std::shared_ptr<Storage> inner) : inner_(std::move(inner)) {}

    std::string debug_text() const override { return inner_->debug_text(); }
    Result<void> clear() override { return inner_->clear(); }
    Result<std::optional<std::string>> set(std::string_view key, std::string_view value) override {
        return inner_->set(key, value);
    }
    std::optional<std::string> get(std::string_view key) const override { return inner_->get(key); }
    std::vector<std::string> get_keys(std::optional<std::string_view> prefix) const override {
        return inner_->get_keys(prefix);
    }
    Result<std::optional<std::string>> remove(std::string_view key) override { return inner_->remove(key); }
    Result<std::optional<std::string>> lookup(std::string_view key) const override {
        return inner_->lookup(key);
    }
    Result<void> replace_all(std::span<const Entry> entries) override { return inner_->replace_all(entries); }
    Result<void> apply(std::span<const Change> changes) override { return inner_->apply(changes); }
    Result<std::vector<Row>> rows() const override { return inner_->rows(); }

  protected:
    Storage& inner() const { return *inner_; }

  private:
    std::shared_ptr<Storage> inner_;
};

}  // namespace testkit::storage
