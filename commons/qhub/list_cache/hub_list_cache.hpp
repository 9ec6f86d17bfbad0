// One list the hub owns, cached: read from memory when held, otherwise fetched
// with the list's own endpoint (exactly 200) and stored. The lock is never
// held across a request, so two readers of an empty cache both fetch. Each
// refresh and clear starts a new generation; a fetch stores its list only if
// the generation it began in is still current, so a slow answer that started
// before a clear or a change never brings an old list back.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "commons/qhub/rest/exchange.hpp"

namespace commons::qhub::list_cache {

using commons::error::UiResult;
using rest::Client;
using rest::TokenData;
using rest::WebUrl;

template <class T>
class HubListCache {
  public:
    using List = std::vector<T>;
    using Fetch = std::function<UiResult<List>(const Client&, WebUrl, TokenData)>;

    explicit HubListCache(Fetch fetch) : fetch_(std::move(fetch)) {}

    // The cached list, or the hub's answer; a failure stores nothing.
    UiResult<List> get(const Client& client, WebUrl base, TokenData tokens) {
        std::uint64_t began = 0;
        {
            std::shared_lock lock(mutex_);
            if (list_) return *list_;
            began = generation_;
        }
        auto fetched = fetch_(client, std::move(base), std::move(tokens));
        if (!fetched) return fetched;
        {
            std::unique_lock lock(mutex_);
            if (generation_ == began) list_ = *fetched;
        }
        return fetched;
    }

    // Forgets the list and fetches it again; afterwards the cache holds none
    // when the fetch failed.
    UiResult<void> refresh(const Client& client, WebUrl base, TokenData tokens) {
        clear();
        auto fetched = get(client, std::move(base), std::move(tokens));
        if (!fetched) return std::unexpected(std::move(fetched).error());
        return {};
    }

    void clear() {
        std::unique_lock lock(mutex_);
        list_.reset();
        ++generation_;
    }

    // Calls `look` with the cached list (nullptr when none) under the read
    // lock; never fetches. `look` must not call back into the cache.
    template <class F>
    auto inspect(F&& look) const {
        std::shared_lock lock(mutex_);
        return std::forward<F>(look)(list_ ? &*list_ : static_cast<const List*>(nullptr));
    }

  private:
    const Fetch fetch_;
    mutable std::shared_mutex mutex_;  // guards list_ and generation_
    std::optional<List> list_;
    std::uint64_t generation_ = 0;
};

}  // namespace commons::qhub::list_cache
