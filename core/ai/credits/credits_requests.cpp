/*
 * Sends the requests of a credits connection: the code exchange that yields a key, the account
 * lookup and revocation that use it, and the plan lookup that needs none. Each one checks its
 * address before anything is sent, fetches with the caller's stop, and turns a missing answer, a
 * refusing status or an unreadable body into a sentence or an error value. No state is kept
 * between calls, so the caller must store the key it receives and pass it back in.
 */
#include "core/ai/credits/credits_requests.h"

#include "core/ai/credits/credits_gateway.h"
#include "core/ai/json_access.h"
#include "core/ai/sign_in/timed_fetch.h"
#include "core/net/clients.h"
#include "core/net/policy.h"
#include "protocol/json/json.h"

namespace lumivane::core::ai {

namespace {

std::string text_or_empty(const json::Value* value) {
  const std::string* text = as_string(value);
  return text ? *text : std::string();
}

// The key travels in a header and never in the address. The address should come from
// `gateway_request_url`, which is what refuses to send a key in the clear.
core::net::Request bearer_request(std::string method, std::string url, std::string_view key) {
  core::net::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = {{"Authorization", "Bearer " + std::string(key)}};
  return request;
}

}  // namespace

// Kept apart from the transfer, so it depends on the status and body alone. A body that is not
// JSON is read as an empty value: with a success status it fails for want of a key, otherwise it
// gets the general refusal.
std::expected<CreditsKey, std::string> read_credits_key_answer(int status, std::string_view body) {
  const auto parsed = json::parse(body);
  const json::Value none;
  const json::Value& value = parsed ? *parsed : none;
  const std::string host(kCreditsHost);
  if (is_success(status)) {
    const std::string* key = string_member(value, "accessKey");
    // An empty key is treated like an absent one, so a returned CreditsKey holds a usable string.
    // The key's id, the device name and the email may each be empty.
    if (key == nullptr || key->empty()) {
      return std::unexpected(host + " did not send an access key. Try connecting again.");
    }
    return CreditsKey{*key, text_or_empty(member(value, "keyId")),
                      text_or_empty(member(value, "deviceName")),
                      text_or_empty(member(member(value, "account"), "email"))};
  }
  // "invalid_grant" is the OAuth code for a code that is expired, spent or does not match, so the
  // user is told to start again rather than simply to retry.
  if (const std::string* c = as_string(member(member(value, "error"), "code"));
      c != nullptr && *c == "invalid_grant") {
    return std::unexpected(
        std::string("The connection expired or was already used. Try connecting again."));
  }
  return std::unexpected(host + " could not connect this computer. Try again.");
}

// The verifier must be the one whose challenge went into the sign-in address, and the redirect
// address the same as there, because the service compares them with what the code was issued for.
std::expected<CreditsKey, std::string> exchange_credits_code(const core::net::HttpClient& client,
                                                             std::string_view gateway,
                                                             std::string_view code,
                                                             std::string_view code_verifier,
                                                             std::string_view redirect_uri,
                                                             const core::net::ExchangeStop& stop) {
  auto url = gateway_request_url(gateway, "/connect/token");
  if (!url) return std::unexpected(std::move(url.error()));
  json::Writer body;
  body.begin_object();
  body.key("grant_type");
  body.string("authorization_code");
  body.key("code");
  body.string(code);
  body.key("code_verifier");
  body.string(code_verifier);
  body.key("redirect_uri");
  body.string(redirect_uri);
  body.key("client_id");
  body.string(kCreditsClientId);
  body.end_object();
  auto answer = client.fetch(json_post(url->text, body.take()), stop);
  if (!answer) return std::unexpected(credits_transport_error(answer.error()));
  return read_credits_key_answer(answer->head.status, body_text(*answer));
}

std::expected<CreditsAccount, CreditsError> fetch_credits_account(
    const core::net::HttpClient& client, std::string_view gateway, std::string_view access_key,
    const core::net::ExchangeStop& stop) {
  auto url = gateway_request_url(gateway, "/key");
  if (!url) return std::unexpected(CreditsError{false, std::move(url.error())});
  auto answer = client.fetch(bearer_request("GET", url->text, access_key), stop);
  if (!answer) return std::unexpected(CreditsError{false, credits_transport_error(answer.error())});
  const int status = answer->head.status;
  const std::string host(kCreditsHost);
  // The only error here with the flag set. Its text is empty, so the caller must test the flag
  // before showing the text.
  if (status == 401 || status == 403) return std::unexpected(CreditsError{true, {}});
  // Only 200 is accepted, so another success status such as 204 is reported as an error.
  if (status != 200) {
    return std::unexpected(CreditsError{
        false, host + " answered HTTP " + std::to_string(status) + ". Try again later."});
  }
  const auto parsed = json::parse(answer->body_text());
  if (!parsed) return std::unexpected(CreditsError{false, host + " sent an unreadable answer."});
  // Any JSON that parses is a success, even one without the expected members, which then take
  // their defaults.
  return parse_credits_account(*parsed);
}

std::expected<CreditsPlan, std::string> read_credits_plan(const core::net::HttpClient& client,
                                                          std::string_view gateway,
                                                          const core::net::ExchangeStop& stop) {
  // No key or code is sent, so this uses the policy check alone and not the https rule of
  // `gateway_request_url`.
  auto url = core::net::check_request_url(
      core::net::NetPurpose::CloudAi,
      std::string(core::net::strip_trailing_slashes(gateway)) + "/plan");
  if (!url) return std::unexpected(core::net::describe_network_error(url.error()));
  core::net::Request request;
  request.url = url->text;
  auto answer = client.fetch(request, stop);
  if (!answer) return std::unexpected(credits_transport_error(answer.error()));
  if (!is_success(answer->head.status)) {
    return std::unexpected(std::string("The plan is not available right now."));
  }
  const auto parsed = json::parse(answer->body_text());
  if (!parsed) return std::unexpected(std::string("The plan could not be read."));
  return parse_credits_plan(*parsed);
}

// None means that the key no longer needs revoking, which is wider than a success status, so
// repeating the call after a lost answer does no harm.
std::optional<std::string> revoke_credits_key(const core::net::HttpClient& client,
                                              std::string_view gateway, std::string_view access_key,
                                              const core::net::ExchangeStop& stop) {
  auto url = gateway_request_url(gateway, "/key");
  if (!url) return std::move(url.error());
  auto answer = client.fetch(bearer_request("DELETE", url->text, access_key), stop);
  if (!answer) return credits_transport_error(answer.error());
  const int status = answer->head.status;
  // 401 says that the key is not accepted and 404 that it is not found; either way nothing is left
  // to revoke.
  if (is_success(status) || status == 401 || status == 404) return std::nullopt;
  // The marker is searched for in the raw body, so it is found wherever it stands in the answer
  // and even if that is not valid JSON. Such a key counts as disconnected here although the
  // gateway keeps it.
  if (status == 400 && body_text(*answer).find("not_revocable") != std::string::npos) {
    return std::nullopt;
  }
  return std::string(kCreditsHost) + " answered HTTP " + std::to_string(status) +
         " while disconnecting.";
}

}  // namespace lumivane::core::ai
