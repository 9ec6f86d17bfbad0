// The hub's logic: reading its configuration, and the deployment transaction
// that replaces it. Block configuration values may hold secrets (a signing
// key, a password), so debug lines show their keys only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commons/json/value.hpp"
#include "commons/logic/block/records.hpp"
#include "commons/logic/program/program.hpp"
#include "commons/qhub/rest/exchange.hpp"

namespace commons::qhub::rest {

inline constexpr std::string_view kNoTxIdHeader = "no QHUB_TX_ID_HEADER";

// Logs what it read, every block configuration value shown as "***".
UiResult<commons::logic::block::LogicConfig> get_logic(const Client& client, WebUrl base, TokenData tokens);

// The transaction id from the reply header "Qnly-Tx-Id".
UiResult<std::uint8_t> deploy_start(const Client& client, WebUrl base, TokenData tokens);
// The configuration's JSON text, sent unchanged as a text body.
UiResult<void> deploy_config(const Client& client, WebUrl base, TokenData tokens, std::uint8_t transaction,
                             std::string config_text);
UiResult<void> deploy_program(const Client& client, WebUrl base, TokenData tokens, std::uint8_t transaction,
                              const commons::logic::program::LogicProgram& program, std::string source);
UiResult<void> deploy_end(const Client& client, WebUrl base, TokenData tokens, std::uint8_t transaction);

// A configuration document for a debug line: every value under "config" of
// each entry of "blocks" becomes "***"; anything else stays as it is.
commons::json::Value masked_config(commons::json::Value config);

}  // namespace commons::qhub::rest
