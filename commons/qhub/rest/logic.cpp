// The logic endpoints: reading the hub's configuration, and the deployment
// transaction.
#include "commons/qhub/rest/logic.hpp"

#include <utility>

#include <fmt/format.h>

#include "commons/json/text.hpp"
#include "commons/logger/log.hpp"
#include "commons/qhub/rest/bodies.hpp"
#include "commons/text/header.hpp"
#include "commons/text/parse_int.hpp"

namespace commons::qhub::rest {

namespace json = commons::json;
using commons::tls::Method;

namespace {

// Reads the hub's logic configuration and sends the calls that replace it. deploy_start yields a
// transaction id, which the caller then passes to deploy_config, deploy_program and deploy_end;
// nothing is remembered here between calls, so keeping the id and the order is up to the caller.
// Errors from the shared exchange helpers go back to the caller as they come. Configurations bound
// for the debug log are masked on a copy or a separately parsed value, so results and request
// bodies keep their real values.
constexpr std::string_view kMasked = "***";

// The configuration text as `masked_config` shows it; text that is no JSON is
// not shown at all.
std::string masked_config_text(std::string_view text) {
    // The whole text must parse before any of it is logged; otherwise only its length appears, as
    // in "(not JSON, 12 bytes)".
    auto value = json::parse(text);
    if (!value) return fmt::format("(not JSON, {} bytes)", text.size());
    return json::compact(masked_config(std::move(*value)));
}

// Taken by value on purpose: the loop overwrites the copy's values, and get_logic still returns
// the real ones.
std::string masked_debug(commons::logic::block::LogicConfig config) {
    for (auto& block : config.blocks)
        for (auto& [key, value] : block.config) value = kMasked;
    return json::debug(config);
}

}  // namespace

json::Value masked_config(json::Value config) {
    if (config.kind() != json::Kind::Object) return config;
    for (auto& member : config.members()) {
        // The kind is tested before items() or members() is called, here and at each level below,
        // so a document of another shape is passed over, not walked.
        if (member.key != "blocks" || member.value.kind() != json::Kind::Array) continue;
        for (auto& block : member.value.items()) {
            if (block.kind() != json::Kind::Object) continue;
            for (auto& field : block.members()) {
                if (field.key != "config" || field.value.kind() != json::Kind::Object) continue;
                // The whole value is replaced whatever its kind, so {"pin":5,"key":"x"} becomes
                // {"pin":"***","key":"***"}.
                for (auto& entry : field.value.members())
                    entry.value = json::Value::from_string(std::string(kMasked));
            }
        }
    }
    return config;
}

UiResult<commons::logic::block::LogicConfig> get_logic(const Client& client, WebUrl base, TokenData tokens) {
    auto config = read_record<commons::logic::block::LogicConfig>(
        exchange(client, std::move(base), std::move(tokens),
                 {.method = Method::Get, .path = "v1/config", .success = 200}));
    // Logs only a configuration that was read; an error is returned below without a log line.
    if (config) QLOG_DEBUG(LOG_TARGET, "{}", masked_debug(*config));
    return config;
}

UiResult<std::uint8_t> deploy_start(const Client& client, WebUrl base, TokenData tokens) {
    auto response =
        exchange(client, std::move(base), std::move(tokens), {Method::Post, "v1/config/deploy/start"});
    if (!response) return std::unexpected(std::move(response).error());
    // The id travels in a reply header, not in the body. A missing header, one that is not text
    // and one that is not a number each end the call with their own error.
    const auto header = response->headers.get(QHUB_TX_ID_HEADER);
    if (!header) return std::unexpected(Error::other(std::string(kNoTxIdHeader)));
    const auto text = commons::text::header_to_str(*header);
    if (!text) return std::unexpected(Error(text.error()));
    const auto id = commons::text::parse_int<std::uint8_t>(*text);
    if (!id) return std::unexpected(Error(id.error()));
    return *id;
}

UiResult<void> deploy_config(const Client& client, WebUrl base, TokenData tokens, std::uint8_t transaction,
                             std::string config_text) {
    const Endpoint endpoint{Method::Post, "v1/config/deploy/blocks"};
    // Built here and not inside exchange, so that the final URL can be logged before the request
    // goes out.
    auto url = endpoint_url(std::move(base), endpoint);
    if (!url) return std::unexpected(std::move(url).error());
    QLOG_DEBUG(LOG_TARGET, "MCU update URL: {}, transaction ID: {}", url->to_string(), transaction);
    // Must stay ahead of the send, which moves config_text away.
    QLOG_DEBUG(LOG_TARGET, "CONFIG {}", masked_config_text(config_text));
    return nothing(send_built(client, std::move(*url), std::move(tokens), endpoint,
                              Payload{std::nullopt, std::move(config_text), transaction}));
}

UiResult<void> deploy_program(const Client& client, WebUrl base, TokenData tokens, std::uint8_t transaction,
                              const commons::logic::program::LogicProgram& program, std::string source) {
    // json_body fills in the JSON part only, so the transaction id is added on the next line.
    Payload payload = json_body(bodies::deploy_program::Program{program, std::move(source)});
    payload.transaction = transaction;
    return nothing(exchange(client, std::move(base), std::move(tokens),
                            {Method::Put, "v1/config/deploy/program"}, std::move(payload)));
}

UiResult<void> deploy_end(const Client& client, WebUrl base, TokenData tokens, std::uint8_t transaction) {
    return nothing(exchange(client, std::move(base), std::move(tokens),
                            {Method::Post, "v1/config/deploy/end"},
                            Payload{std::nullopt, std::nullopt, transaction}));
}

}  // namespace commons::qhub::rest
