/*
 * Compares whole pages, byte for byte, that the browser shows at the end of a sign-in: a fixed
 * success page, a failure page around one message, and a general page built from a title, a
 * heading and paragraphs. Each ends with a script that replaces the address shown in the browser,
 * so the callback's query does not stay there. Any change to markup or style must be repeated in
 * these texts.
 */
#include "core/ai/sign_in/pages.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lumivane::core::ai {
namespace {

TEST(SignInPages, TheChatGptSuccessPageIsFixed) {
  const PageReply page = chatgpt_success_page();
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  // Counts bytes, not characters: the middle dot in the title takes two, C2 B7.
  EXPECT_EQ(page.body.size(), 550u);
  EXPECT_EQ(std::count(page.body.begin(), page.body.end(), '\n'), 3);
  EXPECT_EQ(page.body,
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>Signed in \xC2\xB7 "
            "Lumivane</title>\n<meta name=\"referrer\" content=\"no-referrer\"><style>body{font-"
            "family:system-ui,sans-serif;background:#121614;color:#e8ece9;display:grid;place-"
            "items:center;height:100vh;margin:0}main{max-width:28rem;text-align:center}h1{font-"
            "weight:600;font-size:1.4rem}p{color:#a9b3ad}</style></head>\n<body><main><h1>You're "
            "signed in to Lumivane</h1><p>You can close this tab and return to Lumivane.</p>"
            "</main>\n<script>history.replaceState(null,\"\",\"/success\")</script></body></html>");
}

TEST(SignInPages, TheChatGptFailurePageEscapesItsMessage) {
  // The message covers each character of interest: `<`, `>`, `&` and the double quote become
  // entities, while the apostrophe stays as it is. The status is 200 although the sign-in failed.
  const PageReply page = chatgpt_failure_page("OpenAI answered: <b>bad</b> & \"worse\" 'x'");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body,
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign-in failed \xC2\xB7 "
            "Lumivane</title><meta name=\"referrer\" content=\"no-referrer\"><style>body{font-"
            "family:system-ui,sans-serif;background:#121614;color:#e8ece9;display:grid;place-"
            "items:center;height:100vh;margin:0}main{max-width:28rem;text-align:center}p{color:"
            "#a9b3ad}</style></head><body><main><h1>Sign-in did not complete</h1><p>OpenAI "
            "answered: &lt;b&gt;bad&lt;/b&gt; &amp; &quot;worse&quot; 'x'</p><p>Return to "
            "Lumivane to try again.</p></main><script>history.replaceState(null,\"\","
            "\"/auth/callback\")</script></body></html>");
  EXPECT_EQ(page.body.find('\n'), std::string::npos);
}

TEST(SignInPages, TheResultPageEscapesTextsButNotThePath) {
  EXPECT_EQ(render_sign_in_page("<b>T</b>", "H&", {"one", "\"two\""}, "/done?a=\"x\""),
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>&lt;b&gt;T&lt;/b&gt; "
            "\xC2\xB7 Lumivane</title><meta name=\"referrer\" content=\"no-referrer\"><style>"
            "body{font-family:system-ui,sans-serif;background:#121614;color:#e8ece9;display:"
            "grid;place-items:center;height:100vh;margin:0}main{max-width:30rem;text-align:"
            "center}h1{font-weight:600;font-size:1.4rem}p{color:#a9b3ad;line-height:1.5}"
            "</style></head><body><main><h1>H&amp;</h1><p>one</p><p>&quot;two&quot;</p></main>"
            "<script>history.replaceState(null,\"\",\"/done?a=\"x\"\")</script></body></html>");
  // Text that is already escaped is escaped again, so callers must pass raw text.
  EXPECT_EQ(escape_html("&lt;"), "&amp;lt;");
}

}  // namespace
}  // namespace lumivane::core::ai
