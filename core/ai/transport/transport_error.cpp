/*
 * Turns a failed HTTP transfer into a model call's failure, keeping the transfer's kind and taking
 * the sentence of the first case that matches.
 */
#include "core/ai/transport/transport_error.h"

#include "core/net/policy.h"

namespace lumivane::core::ai {

std::string cloud_ai_refusal_text() {
  return core::net::Blocked{core::net::NetPurpose::CloudAi}.text();
}

std::string transfer_error_text(const core::net::TransferError& error) {
  std::string text = error.detail.empty() ? error.failure.message : error.detail;
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text + ".";
}

ModelCallError map_transport_error(const core::net::TransferError& error) {
  using Kind = core::FailureKind;
  const Kind kind = error.failure.kind;
  if (kind == Kind::blocked) return {kind, cloud_ai_refusal_text()};
  if (kind == Kind::timed_out) return {kind, "The AI provider did not answer in time."};
  // Tested after the time-out, so a connection attempt that timed out gets that sentence instead.
  if (error.cause == core::net::TransferError::Cause::no_connection || error.connecting)
    return {kind, "Could not reach the AI provider. Check the network connection."};
  return {kind, "The AI request failed: " + transfer_error_text(error)};
}

}  // namespace lumivane::core::ai
