/*
 * Builds the replies of the sign-in pages as `PageReply` values. The ChatGPT pages come from fixed
 * markup, other result pages from `render_sign_in_page`. Titles, headings and paragraphs pass
 * through `escape_html`, while `html_page` takes finished markup as it is.
 */
#include "core/ai/sign_in/pages.h"

namespace lumivane::core::ai {

namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kPlain = "text/plain; charset=utf-8";

// The script swaps the address for "/success" without loading it, so the callback's query leaves
// the address bar and the history entry.
constexpr std::string_view kSuccessPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Signed in \u00b7 "
    "Lumivane</title>\n<meta name=\"referrer\" content=\"no-referrer\"><style>"
    "body{font-family:system-ui,sans-serif;background:#121614;color:#e8ece9;display:grid;"
    "place-items:center;height:100vh;margin:0}main{max-width:28rem;text-align:center}"
    "h1{font-weight:600;font-size:1.4rem}p{color:#a9b3ad}</style></head>\n<body><main>"
    "<h1>You're signed in to Lumivane</h1><p>You can close this tab and return to "
    "Lumivane.</p></main>\n<script>history.replaceState(null,\"\",\"/success\")</script>"
    "</body></html>";

// Ends inside the open main element, so what is put between this and `kFailureTail` must be
// complete markup; the tail closes the element and the page.
constexpr std::string_view kFailureHead =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign-in failed \u00b7 "
    "Lumivane</title><meta name=\"referrer\" content=\"no-referrer\"><style>"
    "body{font-family:system-ui,sans-serif;background:#121614;color:#e8ece9;display:grid;"
    "place-items:center;height:100vh;margin:0}main{max-width:28rem;text-align:center}"
    "p{color:#a9b3ad}</style></head><body><main><h1>Sign-in did not complete</h1>";

constexpr std::string_view kFailureTail =
    "<p>Return to Lumivane to try again.</p></main><script>history.replaceState(null,\"\","
    "\"/auth/callback\")</script></body></html>";

// Used by `render_sign_in_page` alone. The two fixed pages carry styles of their own, so a change
// here does not reach them.
constexpr std::string_view kResultPageStyle =
    "body{font-family:system-ui,sans-serif;background:#121614;color:#e8ece9;display:grid;"
    "place-items:center;height:100vh;margin:0}main{max-width:30rem;text-align:center}"
    "h1{font-weight:600;font-size:1.4rem}p{color:#a9b3ad;line-height:1.5}";

}  // namespace

// One pass over the input, so the ampersands it writes are not escaped again. A single quote stays
// as it is, which makes the result unfit for an attribute in single quotes.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string html_paragraph(std::string_view text) {
  return "<p>" + escape_html(text) + "</p>";
}

PageReply html_page(std::string body) {
  return {200, std::string(kHtml), std::move(body), {}};
}

PageReply plain_text(int status, std::string_view text) {
  return {status, std::string(kPlain), std::string(text), {}};
}

// Status 303 makes the browser fetch `location` with GET. The body stays empty, and `send_page`
// writes the Location header only because the field is filled here.
PageReply see_other(std::string_view location) {
  return {303, std::string(kPlain), {}, std::string(location)};
}

std::string render_sign_in_page(std::string_view title, std::string_view heading,
                                const std::vector<std::string>& paragraphs, std::string_view path) {
  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>";
  page += escape_html(title);
  page += " \u00b7 Lumivane</title><meta name=\"referrer\" content=\"no-referrer\"><style>";
  page += kResultPageStyle;
  page += "</style></head><body><main><h1>";
  page += escape_html(heading);
  page += "</h1>";
  for (const std::string& paragraph : paragraphs) page += html_paragraph(paragraph);
  page += "</main><script>history.replaceState(null,\"\",\"";
  // Lands inside a quoted script string, so it has to be a plain path without quotes or
  // backslashes.
  page += path;
  page += "\")</script></body></html>";
  return page;
}

PageReply chatgpt_success_page() {
  return html_page(std::string(kSuccessPage));
}

// Answers with status 200 like the success page, so only the page's text tells the user of the
// failure.
PageReply chatgpt_failure_page(std::string_view message) {
  std::string page(kFailureHead);
  page += html_paragraph(message);
  page += kFailureTail;
  return html_page(std::move(page));
}

}  // namespace lumivane::core::ai
