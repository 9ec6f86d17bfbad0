// One connection's request: read, checked against the token and answered
// with a command's result, a page file or an event stream.
#pragma once

#include <atomic>
#include <expected>
#include <string>
#include <string_view>

#include "desktop/bridge/backend_loop.hpp"
#include "desktop/bridge/event_feed.hpp"
#include "desktop/bridge/http.hpp"
#include "desktop/bridge/server.hpp"
#include "desktop/context/asset_table.hpp"
#include "desktop/context/dispatch.hpp"

namespace qnly::bridge {

class Bridge {
  public:
    Bridge(std::string token, context::AssetTable assets, context::Dispatcher& dispatcher, MainLoop& loop,
           EventFeed& feed)
        : token_(std::move(token)),
          assets_(std::move(assets)),
          dispatcher_(dispatcher),
          loop_(loop),
          feed_(feed) {}

    void serve(int fd, const std::atomic<bool>& stopping, Slot& slot);

  private:
    static std::string refusal(const Refusal& r);
    std::string asset(const Request& request, bool set_cookie) const;
    std::expected<context::CommandResult, Refusal> call(std::string name, context::Payload args);
    std::string ipc(std::string_view body);
    std::string invoke(const Request& request, std::string_view body);
    void stream_events(int fd, bool named, const std::atomic<bool>& stopping);

    std::string token_;
    const context::AssetTable assets_;  // read-only, shared by every connection
    context::Dispatcher& dispatcher_;
    MainLoop& loop_;
    EventFeed& feed_;
};

}  // namespace qnly::bridge
