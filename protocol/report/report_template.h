#pragma once

// Report templates: the template file's format and parser, the grouping of the
// templates into categories, and the category listing for the modality on screen. The
// caller reads the files; everything here is a pure function of its arguments.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/json/json.h"

namespace lumivane::report {

// A template without its content: what listings and search results carry.
struct TemplateSummary {
  std::string id;
  std::string folder;
  std::string name;
  std::string modality;
  std::string bodyPart;
  friend bool operator==(const TemplateSummary&, const TemplateSummary&) = default;
};

// One parsed template file.
struct ReportTemplate {
  std::string id;        // the relative path without ".txt", escaped (see below); unique
  std::string folder;    // the category key: the path's last directory
  std::string name;      // the front matter's "name" when not empty, else the file's stem
  std::string modality;  // the front matter's "modality", free text
  std::string bodyPart;  // the front matter's "body_part", free text
  std::string content;   // the text after the front matter, LF line ends, trimmed

  TemplateSummary summary() const { return {id, folder, name, modality, bodyPart}; }
  friend bool operator==(const ReportTemplate&, const ReportTemplate&) = default;
};

// One folder of the library, with its templates sorted by name.
struct TemplateCategory {
  std::string id;  // the folder key
  std::string label;
  std::vector<ReportTemplate> templates;
  friend bool operator==(const TemplateCategory&, const TemplateCategory&) = default;
};

// A category in summary form, as listings carry it: its templates without content.
struct TemplateGroup {
  std::string id;
  std::string label;
  std::vector<TemplateSummary> templates;
  friend bool operator==(const TemplateGroup&, const TemplateGroup&) = default;
};

// Parses one template file. `path` is the path relative to the templates folder (the
// category folder, "/", the file name); it must end in ".txt" exactly and have a
// non-empty stem and a non-empty last directory, else the error is
// "Not a template path: " followed by the path. Any text parses. Bytes that are not
// UTF-8 (in the text or the path) become U+FFFD, so one badly encoded file neither
// stops the library nor puts invalid text into a record; only the id keeps them apart:
// there each such byte, and each "%", is written as "%XX" (upper-case hexadecimal), so
// "ct/caf\xE9.txt" gets the id "ct/caf%E9" and "ct/100%.txt" the id "ct/100%25".
std::expected<ReportTemplate, std::string> parse_report_template(std::string_view path,
                                                                 std::string_view text);

// Groups the templates, given in load order, into categories: folders in
// `category_order`, each folder's templates stably sorted by name with
// `compare_folded_text`.
std::vector<TemplateCategory> group_report_templates(std::vector<ReportTemplate> templates);

// The categories in summary form, in library order, except that the category of the
// DICOM modality (when it has one and the library holds it) comes first.
std::vector<TemplateGroup> list_template_categories(const std::vector<TemplateCategory>& categories,
                                                    std::optional<std::string_view> modality);

// The first template, in library order, whose id is `id`; null when there is none.
// Ids that come from the front end are looked up here, never used as paths.
const ReportTemplate* find_template(const std::vector<TemplateCategory>& categories,
                                    std::string_view id);

// Writers of the template commands' answers: one template with its content, one
// summary, one group of summaries, and the list of groups as a JSON array.
void serialize_report_template(const ReportTemplate& report_template, json::Writer& w);
void serialize_template_summary(const TemplateSummary& summary, json::Writer& w);
void serialize_template_group(const TemplateGroup& group, json::Writer& w);
std::string serialize_template_groups(const std::vector<TemplateGroup>& groups);

}  // namespace lumivane::report

namespace lumivane::json {

template <>
struct Record<report::TemplateSummary> {
  using T = report::TemplateSummary;
  static constexpr std::string_view name = "TemplateSummary";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("folder", &T::folder), field("name", &T::name),
                 field("modality", &T::modality), field("bodyPart", &T::bodyPart)};
};

template <>
struct Record<report::ReportTemplate> {
  using T = report::ReportTemplate;
  static constexpr std::string_view name = "ReportTemplate";
  static constexpr auto fields = std::tuple{field("id", &T::id),
                                            field("folder", &T::folder),
                                            field("name", &T::name),
                                            field("modality", &T::modality),
                                            field("bodyPart", &T::bodyPart),
                                            field("content", &T::content)};
};

template <>
struct Record<report::TemplateGroup> {
  using T = report::TemplateGroup;
  static constexpr std::string_view name = "TemplateGroup";
  static constexpr auto fields =
      std::tuple{field("id", &T::id), field("label", &T::label), field("templates", &T::templates)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::report::TemplateSummary);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::report::ReportTemplate);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::report::TemplateGroup);
