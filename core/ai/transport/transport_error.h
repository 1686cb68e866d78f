#pragma once

// The user's text for a model call whose HTTP exchange failed.

#include <string>

#include "core/net/client.h"

namespace lumivane::core::ai {

// First rule that applies: the network policy refused the connection (the local-mode
// text of cloud AI); a time-out ("The AI provider did not answer in time."); no
// connection could be made, TLS included ("Could not reach the AI provider. Check the
// network connection."); otherwise "The AI request failed: " and the client's own text,
// which never holds the request's address.
std::string map_transport_error(const net::TransferError& error);
// The name under which the Responses client uses the same function.
inline std::string map_llm_transport_error(const net::TransferError& error) {
  return map_transport_error(error);
}

// The HTTP client's own words for a failure, ending in a full stop.
std::string transfer_error_text(const net::TransferError& error);

// "Local mode is on, so cloud AI is off: nothing leaves this computer."
std::string cloud_ai_refusal_text();

}  // namespace lumivane::core::ai
