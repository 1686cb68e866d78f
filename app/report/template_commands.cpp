/*
 * Answers the page's requests for report templates from one in-memory library. Listing, lookup,
 * search and picker all start with load_report_templates, which returns a shared pointer to the
 * cached library or reads the folder while it holds the cache's mutex. After that they work
 * without the lock, which holds because the library is const and their own pointer keeps it alive.
 * A failed load is passed on as its error text, while an unknown template id is not treated as an
 * error.
 */
#include "app/report/template_commands.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "app/report/template_cache.h"
#include "protocol/report/category.h"
#include "protocol/text/utf8.h"

namespace lumivane::app {

namespace {

using Library = std::shared_ptr<const core::report::ReportTemplateLibrary>;

std::optional<std::string_view> category_of(const std::optional<std::string>& modality) {
  if (!modality) return std::nullopt;
  return report::modality_category(std::string_view(*modality));
}

}  // namespace

std::expected<Library, std::string> load_report_templates(AppState& state) {
  std::lock_guard lock(state.report_templates->mutex);
  if (state.report_templates->library) return state.report_templates->library;
  auto loaded = core::report::read_report_template_tree(state.resources.templates);
  if (!loaded) return std::unexpected(std::string(kTemplatesNotLoaded));
  // Shown once: the library is kept for the rest of the process.
  for (const core::report::SkippedTemplate& skipped : loaded->skipped) {
    std::fprintf(stderr, "report templates: skipped %s (%s)\n",
                 text::clean_utf8(skipped.path).c_str(),
                 text::clean_utf8(skipped.failure.message).c_str());
  }
  state.report_templates->library =
      std::make_shared<const core::report::ReportTemplateLibrary>(std::move(loaded->library));
  return state.report_templates->library;
}

std::expected<std::vector<report::TemplateGroup>, std::string> report_templates(
    AppState& state, std::optional<std::string> modality) {
  auto library = load_report_templates(state);
  if (!library) return std::unexpected(std::move(library.error()));
  // The listing maps the modality to its category itself.
  return report::list_template_categories(
      (*library)->categories, modality ? std::optional<std::string_view>(*modality) : std::nullopt);
}

std::expected<std::optional<report::ReportTemplate>, std::string> report_template(AppState& state,
                                                                                  std::string id) {
  auto library = load_report_templates(state);
  if (!library) return std::unexpected(std::move(library.error()));
  const report::ReportTemplate* found = report::find_template((*library)->categories, id);
  // An unknown id is a successful answer that holds no template; the error side is left for a
  // library that did not load.
  if (found == nullptr) return std::optional<report::ReportTemplate>();
  // Copied, because `found` points into the shared library and is only good while `library` is
  // held here.
  return std::optional<report::ReportTemplate>(*found);
}

std::expected<report::TemplateMatches, std::string> report_search(
    AppState& state, std::string query, std::optional<std::string> modality) {
  auto library = load_report_templates(state);
  if (!library) return std::unexpected(std::move(library.error()));
  const auto& categories = (*library)->categories;
  report::TemplateMatchResult ranked =
      report::match_report_templates((*library)->index, query, category_of(modality));
  report::TemplateMatches answer{std::move(ranked.best), {}};
  for (const std::string& id : ranked.matches) {
    // The cap counts templates added, not ids read: if 3 of the first 63 ids have no template, the
    // loop still collects 60. The best id is taken over beforehand, so the cap does not touch it.
    if (answer.matches.size() == kMaxTemplateMatches) break;
    if (const report::ReportTemplate* t = report::find_template(categories, id)) {
      answer.matches.push_back(t->summary());
    }
  }
  return answer;
}

std::expected<report::ReportPickerState, std::string> report_open(
    AppState& state, std::string query, std::optional<std::string> existing,
    std::optional<std::string> modality) {
  auto library = load_report_templates(state);
  if (!library) return std::unexpected(std::move(library.error()));
  const auto& categories = (*library)->categories;
  // Points into the library that `library` keeps alive until the picker state has been computed.
  const report::ReportTemplate* present =
      existing ? report::find_template(categories, *existing) : nullptr;
  return report::compute_report_picker(categories, (*library)->index, query, present,
                                       category_of(modality));
}

}  // namespace lumivane::app
