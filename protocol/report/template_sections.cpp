/*
 * Splits template text into named sections in one pass over its lines. Each line is tested as a
 * heading; a heading closes the section in progress and opens the next, and other lines gather in
 * one shared body buffer until then. The end of the text closes the last section.
 */
#include "protocol/report/template_sections.h"

#include <optional>

#include "protocol/text/case.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"

namespace lumivane::report {

bool is_section_heading(std::string_view line) {
  line = text::trim_white_space(line);
  if (!line.ends_with(':') || text::character_count(line) < 2) return false;
  bool upper = false;
  for (std::size_t pos = 0; pos < line.size();) {
    // Decoding moves `pos` past the character, so the loop header has no step of its own.
    const char32_t c = text::decode_utf8_lossy(line, pos);
    if (text::is_lowercase(c)) return false;
    upper = upper || text::is_uppercase(c);
  }
  return upper;
}

std::vector<TemplateSection> split_template_sections(std::string_view content) {
  std::vector<TemplateSection> sections;
  std::optional<TemplateSection> open;
  std::string body;
  // Does nothing before the first heading. Clearing the body keeps one section's lines out of the
  // next.
  const auto close = [&] {
    if (!open) return;
    open->body = std::string(text::trim_white_space(body));
    sections.push_back(std::move(*open));
    open.reset();
    body.clear();
  };
  std::size_t start = 0;
  while (start <= content.size()) {
    // A line ends at LF, CR LF or a lone CR.
    std::size_t end = content.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view line = content.substr(start, end - start);
    if (is_section_heading(line)) {
      close();
      std::string_view name = text::trim_white_space(line);
      name.remove_suffix(1);
      open = TemplateSection{std::string(text::trim_white_space(name)), {}};
    } else if (open) {
      body.append(line);
      body += '\n';
    }
    if (end == content.size()) break;
    // CR LF counts as one break: in "A:\r\nb" the line ends at 2 and the next starts at 4.
    start = end + (content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n' ? 2 : 1);
    if (start == content.size()) break;
  }
  close();
  return sections;
}

}  // namespace lumivane::report
