#pragma once

// OpenAI's sign-in service as the ChatGPT account uses it: the issuer, this build's
// public client identifier, and the names of the namespaced claims of its tokens.

#include <string>
#include <string_view>

namespace lumivane::core::ai {

struct ChatGptSignInService {
  std::string issuer;     // https, without a trailing "/"
  std::string client_id;  // empty in a build that has none
};

// The service of this build: the client identifier is the CMake cache value
// LUMIVANE_CHATGPT_CLIENT_ID, empty unless the build sets one.
ChatGptSignInService builtin_chatgpt_sign_in_service();

// Why `chatgpt_sign_in` refuses in a build without a client identifier.
inline constexpr std::string_view kNoChatGptSignIn =
    "This build of Lumivane has no ChatGPT sign-in.";

inline constexpr std::string_view kChatGptAuthClaim = "https://api.openai.com/auth";
inline constexpr std::string_view kChatGptProfileClaim = "https://api.openai.com/profile";
inline constexpr std::string_view kChatGptScope =
    "openid profile email offline_access api.connectors.read api.connectors.invoke";
inline constexpr std::string_view kChatGptOriginator = "codex_cli_rs";

// The issuer followed by `path`, without the issuer's trailing "/".
std::string issuer_url(std::string_view issuer, std::string_view path);

// "{issuer}/oauth/authorize?" and the form-encoded query of the authorize page.
std::string chatgpt_authorize_url(const ChatGptSignInService& service,
                                  std::string_view redirect_uri, std::string_view code_challenge,
                                  std::string_view state);

}  // namespace lumivane::core::ai
