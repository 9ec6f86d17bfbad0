#include "testkit/storage/like_store.hpp"

namespace testkit::storage {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// prefix + "%": a "%" in the prefix matches anything from there on.
bool like_prefix(std::string_view key, std::string_view prefix) {
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (prefix[i] == '%') return true;
        if (i >= key.size()) return false;
        if (prefix[i] != '_' && lower(prefix[i]) != lower(key[i])) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> LikeStore::get_keys(std::optional<std::string_view> prefix) const {
    std::vector<std::string> keys = inner().get_keys(std::nullopt);
    if (prefix) std::erase_if(keys, [&](const std::string& k) { return !like_prefix(k, *prefix); });
    return keys;
}

}  // namespace testkit::storage
