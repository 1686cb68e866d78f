/*
 * Feeds map_provider_error pairs of HTTP status and reply body and checks the failure kind and the
 * sentence shown to the user. The status picks the sentence, though the body can turn a 400 into a
 * rejected key. The provider's own message follows in brackets when the body holds one in a form
 * that is read. A second test pins how long that message may get.
 */
#include "core/ai/provider_error.h"

#include <gtest/gtest.h>

#include <string>

namespace lumivane::core::ai {
namespace {

// Shared by the 401 and 403 rows and by the 400 rows whose body blames the key.
const std::string kKey = "The AI provider rejected the API key. Check it in Settings \u203a AI.";

TEST(MapProviderError, ChoosesTheKindAndSentenceByStatusAndAddsTheProviderDetail) {
  using Kind = core::FailureKind;
  // Among the 400 rows, "Your API key is wrong" gives unauthorised but "your api key" stays
  // refused, so letter case counts. The reason API_KEY_INVALID is enough by itself, even inside a
  // one-element array. 503 and 529 share a sentence but differ in kind.
  const struct {
    std::uint16_t status;
    std::string body;
    Kind kind;
    std::string text;
  } cases[] = {
      {401, R"({"error": {"message": "bad key"}})", Kind::unauthorised, kKey + " (bad key)"},
      {403, "", Kind::unauthorised, kKey},
      {400, R"({"error": {"message": "Your API key is wrong"}})", Kind::unauthorised,
       kKey + " (Your API key is wrong)"},
      {400, R"({"error": {"message": "your api key"}})", Kind::refused,
       "The AI provider returned an error (HTTP 400). (your api key)"},
      {400, R"([{"error": {"code": 400, "message": "Invalid argument.",
                           "details": [{"@type": "x", "reason": "API_KEY_INVALID"}]}}])",
       Kind::unauthorised, kKey + " (Invalid argument.)"},
      {400, R"({"error": {"message": "Invalid 'temperature': too high."}})", Kind::refused,
       "The AI provider returned an error (HTTP 400). (Invalid 'temperature': too high.)"},
      {402, R"({"error": "no credit"})", Kind::refused,
       "The AI provider account is out of credit. (no credit)"},
      {404, "{}", Kind::refused, "The AI provider does not offer the configured model."},
      {429, R"({"message": "top-level messages are not read"})", Kind::rate_limited,
       "The AI provider is rate limiting requests. Try again shortly."},
      {503, "<html><body>Service Unavailable</body></html>", Kind::refused,
       "The AI provider is unavailable. Try again shortly."},
      {529, R"({"error": {"message": 7}})", Kind::rate_limited,
       "The AI provider is unavailable. Try again shortly."},
      {418, R"({"error": "I'm a teapot"})", Kind::refused,
       "The AI provider returned an error (HTTP 418). (I'm a teapot)"},
      {302, "", Kind::refused, "The AI provider returned an error (HTTP 302)."},
      {100, "", Kind::refused, "The AI provider returned an error (HTTP 100)."},
      // Two error objects are not unwrapped.
      {400, R"([{"error": "a"}, {"error": "b"}])", Kind::refused,
       "The AI provider returned an error (HTTP 400)."},
      // The detail is not trimmed.
      {500, R"({"error": " spaced "})", Kind::refused,
       "The AI provider is unavailable. Try again shortly. ( spaced )"},
  };
  for (const auto& c : cases) {
    // The body is printed on a mismatch because several rows share status 400.
    EXPECT_EQ(map_provider_error(c.status, c.body), (ModelCallError{c.kind, c.text})) << c.body;
  }
}

TEST(MapProviderError, CutsTheDetailAt300Characters) {
  const std::string ascii(1000, 'x');
  // The limit holds for the detail alone; the sentence and the brackets come on top of the 300.
  EXPECT_EQ(map_provider_error(429, R"({"error": {"message": ")" + ascii + "\"}}").message,
            "The AI provider is rate limiting requests. Try again shortly. (" +
                std::string(300, 'x') + ")");

  std::string accents;
  // 400 letters make 800 bytes, and the expected 600 bytes are 300 whole letters. A limit counted
  // in bytes would keep only 150 of them.
  for (int i = 0; i < 400; ++i) accents += "\xC3\xA9";  // é, two bytes each
  EXPECT_EQ(
      map_provider_error(404, R"({"error": ")" + accents + "\"}").message,
      "The AI provider does not offer the configured model. (" + accents.substr(0, 600) + ")");
}

}  // namespace
}  // namespace lumivane::core::ai
