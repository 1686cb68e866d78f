#pragma once

// The answers of the sign-in callback pages: the HTML result pages, plain texts and
// redirects, as one small record that the loopback server sends unchanged with the
// headers every sign-in page carries.

#include <string>
#include <string_view>
#include <vector>

namespace lumivane::core::ai {

struct PageReply {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string location;  // for a redirect

  friend bool operator==(const PageReply&, const PageReply&) = default;
};

// The headers of every sign-in page answer, in this order.
inline constexpr std::string_view kPageHeaders[][2] = {
    {"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"}, {"Connection", "close"}};

// "&" first, then "<", ">" and the double quote; nothing else.
std::string escape_html(std::string_view text);
// The escaped text in one "p" element.
std::string html_paragraph(std::string_view text);

PageReply html_page(std::string body);
PageReply plain_text(int status, std::string_view text);
PageReply see_other(std::string_view location);

// A one-line result page: the escaped title (with " · Lumivane"), the escaped heading,
// one paragraph per text, and a script that shows `path` (inserted unchanged) as the
// address, which drops the query from the browser's history.
std::string render_sign_in_page(std::string_view title, std::string_view heading,
                                const std::vector<std::string>& paragraphs, std::string_view path);

// The ChatGPT sign-in's fixed success page (550 bytes, three line breaks).
PageReply chatgpt_success_page();
// The ChatGPT sign-in's failure page showing `message`.
PageReply chatgpt_failure_page(std::string_view message);

}  // namespace lumivane::core::ai
