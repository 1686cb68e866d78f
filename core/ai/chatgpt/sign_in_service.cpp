/*
 * Builds the addresses of OpenAI's sign-in service: the authorize page with its whole query and,
 * through `issuer_url`, the endpoints below the issuer. The service value passed in supplies the
 * issuer and the client identifier.
 */
#include "core/ai/chatgpt/sign_in_service.h"

#include "core/net/clients.h"
#include "protocol/text/form_query.h"

#ifndef LUMIVANE_CHATGPT_CLIENT_ID
// Lets a build that defines no identifier compile; its service then has an empty `client_id`.
#define LUMIVANE_CHATGPT_CLIENT_ID ""
#endif

namespace lumivane::core::ai {

ChatGptSignInService builtin_chatgpt_sign_in_service() {
  return {"https://auth.openai.com", LUMIVANE_CHATGPT_CLIENT_ID};
}

// `path` has to bring its own leading "/", since the issuer's is removed: an issuer ending in "/"
// and "/oauth/token" still meet in one slash.
std::string issuer_url(std::string_view issuer, std::string_view path) {
  std::string url(core::net::strip_trailing_slashes(issuer));
  url += path;
  return url;
}

std::string chatgpt_authorize_url(const ChatGptSignInService& service,
                                  std::string_view redirect_uri, std::string_view code_challenge,
                                  std::string_view state) {
  // The code exchange later has to send the same `redirect_uri`, and the verifier from which this
  // S256 challenge was derived.
  const text::QueryPairs query{{"response_type", "code"},
                               {"client_id", service.client_id},
                               {"redirect_uri", std::string(redirect_uri)},
                               {"code_challenge", std::string(code_challenge)},
                               {"code_challenge_method", "S256"},
                               {"state", std::string(state)},
                               {"scope", std::string(kChatGptScope)},
                               {"id_token_add_organizations", "true"},
                               {"codex_cli_simplified_flow", "true"},
                               {"originator", std::string(kChatGptOriginator)}};
  return issuer_url(service.issuer, "/oauth/authorize?") + text::form_encode(query);
}

}  // namespace lumivane::core::ai
