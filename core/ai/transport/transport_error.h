#pragma once

// The failure of a model call whose HTTP exchange failed.

#include <string>

#include "core/ai/model_client.h"
#include "core/net/client.h"

namespace lumivane::core::ai {

// The transfer's kind, with the first text that applies: the network policy refused the
// connection (the local-mode text of cloud AI); a time-out ("The AI provider did not
// answer in time."); no connection could be made, TLS included ("Could not reach the AI
// provider. Check the network connection."); otherwise "The AI request failed: " and the
// client's own text, which never holds the request's address.
ModelCallError map_transport_error(const core::net::TransferError& error);

// The HTTP client's own words for a failure, ending in a full stop.
std::string transfer_error_text(const core::net::TransferError& error);

// "Local mode is on, so cloud AI is off: nothing leaves this computer."
std::string cloud_ai_refusal_text();

}  // namespace lumivane::core::ai
