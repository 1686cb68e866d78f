/*
 * Makes the three calls to the sign-in service's token endpoints: trading a code for tokens,
 * renewing them, and revoking the refresh token. Each checks its address against the network
 * policy before sending. Exchange and refresh then pass the answer through `token_answer`, which
 * sorts out transport failures, refusals and unreadable bodies, and leave the building of the
 * token set to the claims code. Nothing is stored here, so the caller has to keep the returned
 * tokens.
 */
#include "core/ai/chatgpt/token_requests.h"

#include "core/ai/chatgpt/token_claims.h"
#include "core/ai/json_access.h"
#include "core/ai/provider_error.h"
#include "core/ai/sign_in/timed_fetch.h"
#include "core/net/policy.h"
#include "protocol/json/json.h"
#include "protocol/text/form_query.h"

namespace lumivane::core::ai {

using ::lumivane::ai::ChatGptTokens;

namespace {

constexpr std::string_view kUnreadable = "OpenAI's sign-in answer could not be read.";
constexpr std::string_view kSignOutUnconfirmed =
    "OpenAI did not confirm the sign-out. You can also disconnect Lumivane in ChatGPT's "
    "settings.";

core::net::Request form_post(std::string url, const text::QueryPairs& fields) {
  core::net::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = core::net::bytes_of(text::form_encode(fields));
  return request;
}

// The tokens in a 2xx answer, or what went wrong with it.
std::expected<json::Value, core::Failure> token_answer(
    std::expected<core::net::Response, core::net::TransferError> answer) {
  if (!answer) return std::unexpected(map_sign_in_transport_error(answer.error()));
  // The text is taken before the status is looked at because a refusal needs it too, for its error
  // code.
  const std::string text = body_text(*answer);
  if (!is_success(answer->head.status)) {
    return std::unexpected(describe_sign_in_refusal(answer->head.status, text));
  }
  auto value = json::parse(text);
  if (!value)
    return std::unexpected(
        core::Failure{core::FailureKind::invalid_data, std::string(kUnreadable)});
  return std::move(*value);
}

}  // namespace

core::Failure describe_sign_in_refusal(int status, std::string_view body) {
  // A body that is not JSON is no failure here: the code stays empty and the status alone decides.
  const auto parsed = json::parse(body);
  const json::Value empty;
  const json::Value& value = parsed ? *parsed : empty;
  std::string code;
  // Three shapes are tried in turn: {"error": {"code": "x"}}, {"error": "x"} and {"code": "x"}. An
  // `error` object without a string code falls through to the top-level `code`.
  if (const std::string* c = as_string(member(member(value, "error"), "code"))) {
    code = *c;
  } else if (const std::string* e = string_member(value, "error")) {
    code = *e;
  } else if (const std::string* top = string_member(value, "code")) {
    code = *top;
  }
  // Either the status or the code is enough: a 400 with "invalid_grant" counts as an expired
  // sign-in just as a bare 401 does, and so asks for a new sign-in rather than another try.
  if (status == 401 || code == "invalid_grant" || code == "refresh_token_reused" ||
      code == "refresh_token_expired" || code == "refresh_token_invalidated") {
    return {core::FailureKind::unauthorised, std::string(kChatGptSignInExpired)};
  }
  // A 503 without a code reads "answered HTTP 503. Try again."; a 400 with the code
  // "invalid_request" reads "answered HTTP 400 (invalid_request). Try again."
  std::string text = "OpenAI's sign-in service answered HTTP " + std::to_string(status);
  if (!code.empty()) text += " (" + code + ")";
  return {provider_status_kind(static_cast<std::uint16_t>(status)), text + ". Try again."};
}

core::Failure map_sign_in_transport_error(const core::net::TransferError& error) {
  const core::FailureKind kind = error.failure.kind;
  // The kind is kept in both cases and only the sentence differs: a request blocked by policy gets
  // the policy's text, since checking the network would not help there.
  if (kind == core::FailureKind::blocked) {
    return {kind, core::net::Blocked{core::net::NetPurpose::OpenAiSignIn}.text()};
  }
  return {kind, "Could not reach OpenAI's sign-in service. Check the network connection."};
}

std::expected<ChatGptTokens, std::string> exchange_chatgpt_code(
    const core::net::HttpClient& client, const ChatGptSignInService& service, std::string_view code,
    std::string_view redirect_uri, std::string_view code_verifier, std::int64_t now,
    const core::net::ExchangeStop& stop) {
  auto url = core::net::check_request_url(core::net::NetPurpose::OpenAiSignIn,
                                          issuer_url(service.issuer, "/oauth/token"));
  if (!url) return std::unexpected(core::net::describe_network_error(url.error()));
  // `redirect_uri` has to equal the one sent to the authorize page, and the verifier has to match
  // its challenge, or the service refuses the code.
  const text::QueryPairs fields{{"grant_type", "authorization_code"},
                                {"client_id", service.client_id},
                                {"code", std::string(code)},
                                {"redirect_uri", std::string(redirect_uri)},
                                {"code_verifier", std::string(code_verifier)}};
  // Unlike refresh and revoke, this fetch adds no time limit of its own; `stop` and the limits of
  // `client` are what end it.
  auto answer = token_answer(client.fetch(form_post(url->text, fields), stop));
  // Only the sentence is passed on, so callers of the exchange cannot tell the kinds of failure
  // apart.
  if (!answer) return std::unexpected(std::move(answer.error().message));
  return parse_chatgpt_token_answer(*answer, now);
}

std::expected<ChatGptTokens, core::Failure> refresh_chatgpt_tokens(
    const core::net::HttpClient& client, const ChatGptSignInService& service,
    const ChatGptTokens& current, std::int64_t now, const core::net::ExchangeStop& stop) {
  // Imported tokens are not renewed: the call ends here, before anything is sent, with the kind of
  // an expired sign-in.
  if (current.dev_import) {
    return std::unexpected(
        core::Failure{core::FailureKind::unauthorised,
                      "The imported Codex sign-in has expired. Sign in with OpenAI instead."});
  }
  auto url = core::net::check_request_url(core::net::NetPurpose::OpenAiSignIn,
                                          issuer_url(service.issuer, "/oauth/token"));
  if (!url) return std::unexpected(core::net::policy_failure(url.error()));
  // The refresh goes out as JSON, whereas the code exchange and the revocation are form-encoded.
  json::Writer body;
  body.begin_object();
  body.key("client_id");
  body.string(service.client_id);
  body.key("grant_type");
  body.string("refresh_token");
  body.key("refresh_token");
  body.string(current.refresh_token);
  body.end_object();
  auto answer = token_answer(
      fetch_within(client, json_post(url->text, body.take()), kRefreshTimeLimit, stop));
  // The failure is passed on whole, so the caller can tell an expired sign-in, which is
  // `unauthorised`, from a service that could not be reached.
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto merged = merge_refreshed_tokens(current, *answer, now);
  // This happens when a 2xx answer has no usable access token; `current` is unchanged then.
  if (!merged)
    return std::unexpected(
        core::Failure{core::FailureKind::invalid_data, std::move(merged.error())});
  return std::move(*merged);
}

// None means that the service confirmed the sign-out; a string is the sentence saying why it did
// not.
std::optional<std::string> revoke_chatgpt_sign_in(const core::net::HttpClient& client,
                                                  const ChatGptSignInService& service,
                                                  const ChatGptTokens& tokens,
                                                  const core::net::ExchangeStop& stop) {
  auto url = core::net::check_request_url(core::net::NetPurpose::OpenAiSignIn,
                                          issuer_url(service.issuer, "/oauth/revoke"));
  if (!url) return core::net::describe_network_error(url.error());
  // The refresh token is the one sent, because it is what new access tokens are obtained with.
  const text::QueryPairs fields{{"token", tokens.refresh_token},
                                {"token_type_hint", "refresh_token"},
                                {"client_id", service.client_id}};
  auto answer = fetch_within(client, form_post(url->text, fields), kRevokeTimeLimit, stop);
  if (!answer) return map_sign_in_transport_error(answer.error()).message;
  // The refusal's body is not read: any status outside the success range gives the same sentence.
  if (!is_success(answer->head.status)) return std::string(kSignOutUnconfirmed);
  return std::nullopt;
}

}  // namespace lumivane::core::ai
