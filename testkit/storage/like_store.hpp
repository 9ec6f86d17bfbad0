// A store that lists keys as an SQL LIKE of prefix + "%" would: ASCII letters
// in either case, "_" and "%" in the prefix matching any character. Everything
// else passes to the real store. For callers that must not trust the listing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testkit/storage/forwarding_store.hpp"

namespace testkit::storage {

using commons::error::Result;

class LikeStore final : public ForwardingStore {
  public:
    explicit LikeStore(std::shared_ptr<Storage> inner) : ForwardingStore(std::move(inner)) {}

    std::string debug_text() const override { return "LikeStore { inner: " + inner().debug_text() + " }"; }
    std::vector<std::string> get_keys(std::optional<std::string_view> prefix) const override;
};

}  // namespace testkit::storage
