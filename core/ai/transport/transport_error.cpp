#include "core/ai/transport/transport_error.h"

#include "core/net/policy.h"

namespace lumivane::core::ai {

std::string cloud_ai_refusal_text() {
  return net::Blocked{net::NetPurpose::CloudAi}.text();
}

std::string transfer_error_text(const net::TransferError& error) {
  std::string text = error.detail.empty() ? error.message : error.detail;
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text + ".";
}

std::string map_transport_error(const net::TransferError& error) {
  using Kind = net::TransferError::Kind;
  if (error.kind == Kind::blocked) return cloud_ai_refusal_text();
  if (error.kind == Kind::timed_out || error.kind == Kind::stalled)
    return "The AI provider did not answer in time.";
  if (error.kind == Kind::unreachable || error.connecting)
    return "Could not reach the AI provider. Check the network connection.";
  return "The AI request failed: " + transfer_error_text(error);
}

}  // namespace lumivane::core::ai
