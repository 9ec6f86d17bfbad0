/*
 * Drives a WebDriver server through single loopback requests with JSON bodies. The order is to
 * poll until the driver answers, open a session, then send commands under the id it gave. A
 * missing or unusable answer comes back as a value: false, an empty id with a text, or an object
 * with "error".
 */
#include "testkit/devinstall/webdriver.hpp"

#include <thread>

#include "testkit/devinstall/loopback_http.hpp"

namespace testkit::devinstall {

using nlohmann::json;

bool webdriver_ready(int port, std::chrono::milliseconds limit, const std::function<bool()>& alive) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        auto status = loopback_http(port, "GET", "/status", "");
        if (status && status->status == 200) return true;
        // Asked only after a failed attempt, so a driver that answers is reported ready without
        // consulting it.
        if (!alive()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

WebDriverSession webdriver_session(int port, const std::string& binary) {
    json caps = {{"capabilities",
                  {{"alwaysMatch",
                    {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", {"--automation"}}}},
                     {"timeouts", {{"pageLoad", 30000}, {"script", 60000}}}}}}}};
    auto created = loopback_http(port, "POST", "/session", caps.dump());
    if (!created) return {std::nullopt, "no answer"};
    // The false turns parse exceptions off: text that is not JSON becomes a discarded value, which
    // is tested below.
    auto parsed = json::parse(created->body, nullptr, false);
    if (created->status != 200 || parsed.is_discarded() || !parsed["value"]["sessionId"].is_string())
        return {std::nullopt, created->body};
    return {parsed["value"]["sessionId"].get<std::string>(), ""};
}

json webdriver_command(int port, const std::string& session, const std::string& method,
                       const std::string& path, const json& body) {
    auto answer =
        loopback_http(port, method, "/session/" + session + path, method == "GET" ? "" : body.dump());
    if (!answer) return json{{"error", "no answer"}};
    auto parsed = json::parse(answer->body, nullptr, false);
    // The HTTP status is not looked at. A command the driver refuses has, by the protocol, an
    // object with an "error" member as its value, so callers find it in the same place as the
    // errors made here.
    return parsed.is_discarded() || !parsed.is_object() ? json{{"error", answer->body}} : parsed["value"];
}

}  // namespace testkit::devinstall
