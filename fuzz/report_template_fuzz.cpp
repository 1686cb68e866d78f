// Parses arbitrary text as a report template file and splits its content into sections.
// Whatever the bytes, the template's texts are valid UTF-8, its content has LF line ends
// and no white space around it, and every section has a name.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/report/report_template.h"
#include "protocol/report/template_sections.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"

using namespace lumivane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = report::parse_report_template("ct/fuzz.txt", text);
  if (!parsed) std::abort();
  for (const std::string* field : {&parsed->name, &parsed->modality, &parsed->bodyPart,
                                   &parsed->content}) {
    if (!text::is_valid_utf8(*field)) std::abort();
  }
  if (parsed->id != "ct/fuzz" || parsed->name.empty()) std::abort();
  if (parsed->content.find('\r') != std::string::npos) std::abort();
  if (text::trim_white_space(parsed->content).size() != parsed->content.size()) std::abort();
  for (const report::TemplateSection& section : report::split_template_sections(parsed->content)) {
    if (section.name.empty() || !text::is_valid_utf8(section.body)) std::abort();
  }
  // The raw bytes split as well, whatever their line ends.
  for (const report::TemplateSection& section : report::split_template_sections(text)) {
    if (section.name.empty()) std::abort();
  }
  return 0;
}
