// The hub's time zones, cached. The application never changes that list, so
// only a clear (a disconnect) makes the next read fetch it again.
#pragma once

#include <vector>

#include "commons/modules/timezones/timezone.hpp"
#include "commons/qhub/list_cache/hub_list_cache.hpp"

namespace commons::modules::timezones {

using commons::error::UiResult;
using commons::qhub::list_cache::Client;
using commons::qhub::list_cache::TokenData;
using commons::qhub::list_cache::WebUrl;

class TimezoneService {
  public:
    TimezoneService();

    // The cached list, fetched from "v1/timezones" when none is held.
    UiResult<std::vector<Timezone>> get_timezones(const Client& client, WebUrl base, TokenData tokens);
    void clear_cache();

  private:
    commons::qhub::list_cache::HubListCache<Timezone> cache_;
};

}  // namespace commons::modules::timezones
