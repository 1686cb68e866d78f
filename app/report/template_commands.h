#pragma once

// The template library as the page reaches it: listing the templates by category,
// reading one, searching them and opening the picker for a spoken or typed request.
// Each command answers at once and first obtains the library, which is read from the
// templates folder on first use and kept; a load that fails rejects the command and is
// tried again by the next one.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/app_state.h"
#include "core/report/template_tree.h"
#include "protocol/report/report_template.h"
#include "protocol/report/template_search.h"

namespace lumivane::app {

inline constexpr std::string_view kTemplatesNotLoaded = "The report templates could not be loaded.";

// Search answers carry at most this many templates.
inline constexpr std::size_t kMaxTemplateMatches = 60;

// The cached library, read from the state's templates folder when the cache is empty.
// A failure (whose own text is dropped) leaves the cache empty.
std::expected<std::shared_ptr<const core::report::ReportTemplateLibrary>, std::string>
load_report_templates(AppState& state);

// Every category with its templates in summary form; the category of `modality` (a
// DICOM modality code) first when there is one.
std::expected<std::vector<report::TemplateGroup>, std::string> report_templates(
    AppState& state, std::optional<std::string> modality);

// The template whose id is `id`, or null. The id is only looked up, never used as a path.
std::expected<std::optional<report::ReportTemplate>, std::string> report_template(AppState& state,
                                                                                  std::string id);

// The templates that `query` matches, best first, at most 60, with the best one's id.
std::expected<report::TemplateMatches, std::string> report_search(
    AppState& state, std::string query, std::optional<std::string> modality);

// What the picker shows for `query`, given the id of the report's present template
// (`existing`, ignored when no template has it).
std::expected<report::ReportPickerState, std::string> report_open(
    AppState& state, std::string query, std::optional<std::string> existing,
    std::optional<std::string> modality);

}  // namespace lumivane::app
