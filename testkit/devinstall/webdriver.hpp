// The little of the WebDriver protocol that the window's tests and benchmarks
// speak to WebKitWebDriver on loopback: one session driving one program that
// was built with --automation.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace testkit::devinstall {

// Whether the driver on `port` answers its status within `limit`; gives up
// early once `alive` says the driver has ended.
bool webdriver_ready(
    int port, std::chrono::milliseconds limit, const std::function<bool()>& alive = [] { return true; });

// A new session driving `binary` (run with --automation); its id, or the
// driver's answer as the error text.
struct WebDriverSession {
    std::optional<std::string> id;
    std::string error;
};
WebDriverSession webdriver_session(int port, const std::string& binary);

// A command of the session: the answer's value, or {"error": ...} when there
// is no answer or it is not JSON.
nlohmann::json webdriver_command(int port, const std::string& session, const std::string& method,
                                 const std::string& path,
                                 const nlohmann::json& body = nlohmann::json::object());

}  // namespace testkit::devinstall
