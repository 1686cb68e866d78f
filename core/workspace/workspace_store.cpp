#include "core/workspace/workspace_store.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/dicom/content_hash.h"
#include "core/library/workspace_rows.h"
#include "core/workspace/record_damage.h"
#include "protocol/json/json.h"
#include "protocol/scan_review/checkpoint.h"
#include "protocol/workspace/archive_check.h"

namespace lumivane::core::workspace {

namespace {

using core::library::kInvalidDataPrefix;
using core::library::WorkspaceRow;

constexpr std::string_view kNavigationKey = "navigation";
constexpr std::string_view kStudyViewsKey = "studyViews";
constexpr std::string_view kSeriesViewsKey = "seriesViews";
constexpr std::string_view kScanReviewKey = "scanReview";
constexpr std::string_view kOrvexSection = "orvexScreens";

// The key of a screening result stored without a string id: its content's hash, so that
// an unchanged result keeps its row and two different ones never share one.
constexpr std::string_view kContentKeyPrefix = "content-sha256:";

using ::lumivane::workspace::Screen;
using ::lumivane::workspace::WorkspaceStudy;

std::unexpected<Failure> unsaveable(std::string_view reason) {
  return std::unexpected(
      Failure{FailureKind::invalid_data, std::string(kInvalidDataPrefix) + std::string(reason)});
}

std::unexpected<Failure> invalid_data(const json::Error& error) {
  return std::unexpected(
      Failure{FailureKind::invalid_data, std::string(kInvalidDataPrefix) + error.message()});
}

// Where each typed section lives and which study each of its records belongs to.
template <class T>
struct Section;

template <>
struct Section<Annotation> {
  static constexpr std::string_view name = "annotations";
  static std::optional<std::string> study(const Annotation& a) { return a.target.studyUID; }
};
template <>
struct Section<KeyImage> {
  static constexpr std::string_view name = "keyImages";
  static std::optional<std::string> study(const KeyImage& k) { return k.view.target.studyUID; }
};
template <>
struct Section<ImageNote> {
  static constexpr std::string_view name = "notes";
  static std::optional<std::string> study(const ImageNote& n) { return n.target.studyUID; }
};
template <>
struct Section<Report> {
  static constexpr std::string_view name = "reports";
  static std::optional<std::string> study(const Report& r) { return r.studyUID; }
};
template <>
struct Section<Segmentation> {
  static constexpr std::string_view name = "segmentations";
  static std::optional<std::string> study(const Segmentation& s) { return s.studyUID; }
};

// A stored row that a replace keeps when its list leaves it out.
template <class T>
bool does_not_read_as(std::string_view body) {
  auto value = json::parse(body);
  return !value || !json::from_value<T>(*value);
}

void say_kept(std::string_view section, std::size_t kept) {
  if (kept == 0) return;
  std::fprintf(stderr,
               "workspace: kept %zu stored %.*s item(s) that do not read as records, rather "
               "than delete them\n",
               kept, static_cast<int>(section.size()), section.data());
}

// One line for every read that left rows out: "annotations 2, notes 1".
class SkippedRows {
 public:
  void add(std::string_view section, std::size_t skipped) {
    if (skipped == 0) return;
    if (!line_.empty()) line_ += ", ";
    line_ += section;
    line_ += ' ';
    line_ += std::to_string(skipped);
  }
  ~SkippedRows() {
    if (line_.empty()) return;
    std::fprintf(stderr, "workspace: left out stored items that do not read as records: %s\n",
                 line_.c_str());
  }

 private:
  std::string line_;
};

std::expected<void, Failure> sync_section(StudyLibrary& library, std::string_view section,
                                          std::span<const WorkspaceRow> rows,
                                          const core::library::KeepStoredRow& keep) {
  auto kept = core::library::sync_workspace_section(library, section, rows, keep);
  if (!kept) return std::unexpected(std::move(kept.error()));
  say_kept(section, *kept);
  return {};
}

template <class T>
std::expected<void, Failure> replace_items(StudyLibrary& library, std::span<const T> items) {
  std::vector<WorkspaceRow> rows;
  rows.reserve(items.size());
  for (const T& item : items) {
    auto body = json::to_value(item);
    if (!body) return invalid_data(body.error());
    rows.push_back({item.id, Section<T>::study(item), std::move(*body)});
  }
  return sync_section(library, Section<T>::name, rows, &does_not_read_as<T>);
}

void name_unreadable(core::library::SectionRead& read, std::string_view section,
                     RecordDamage& damage) {
  for (core::library::UnreadableRow& row : read.unreadable) {
    damage.unreadable_item(section, std::move(row.id), row.text);
  }
}

// The section's records in stored order; each stored row that does not read as one is
// left out and named in `damage`.
template <class T>
std::expected<std::vector<T>, Failure> list_items(StudyLibrary& library, SkippedRows& skipped,
                                                  RecordDamage& damage) {
  auto read = core::library::read_workspace_section(library, Section<T>::name);
  if (!read) return std::unexpected(std::move(read.error()));
  name_unreadable(*read, Section<T>::name, damage);
  std::vector<T> items;
  items.reserve(read->items.size());
  for (core::library::SectionItem& row : read->items) {
    std::vector<T> one = json::read_rows<T>(std::span(&row.body, 1));
    if (one.empty()) {
      damage.item(Section<T>::name, std::move(row.id), row.body);
    } else {
      items.push_back(std::move(one.front()));
    }
  }
  skipped.add(Section<T>::name, read->unreadable.size() + read->items.size() - items.size());
  return items;
}

template <class T>
std::expected<std::vector<T>, Failure> list_items(StudyLibrary& library) {
  SkippedRows skipped;
  RecordDamage damage;
  return list_items<T>(library, skipped, damage);
}

// The stored document's value; none when it is missing, or when its text is not JSON
// (then named in `damage`, when given).
std::expected<std::optional<json::Value>, Failure> read_document(StudyLibrary& library,
                                                                 std::string_view key,
                                                                 RecordDamage* damage) {
  auto text = core::library::get_workspace_document_text(library, key);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<json::Value>();
  auto value = json::parse(**text);
  if (!value) {
    if (damage) damage->document(key);
    return std::optional<json::Value>();
  }
  return std::optional<json::Value>(std::move(*value));
}

template <class T>
std::expected<void, Failure> put_document(StudyLibrary& library, std::string_view key,
                                          const T& document) {
  auto body = json::to_value(document);
  if (!body) return invalid_data(body.error());
  return core::library::put_workspace_document(library, key, *body);
}

// The stored document read as `T`; none when it is missing or does not read (then named
// in `damage`).
template <class T>
std::expected<std::optional<T>, Failure> get_document(StudyLibrary& library, std::string_view key,
                                                      RecordDamage& damage) {
  auto body = read_document(library, key, &damage);
  if (!body) return std::unexpected(std::move(body.error()));
  if (!*body) return std::optional<T>();
  auto document = json::from_value<T>(**body);
  if (!document) {
    damage.document(key);
    return std::optional<T>();
  }
  return std::optional<T>(std::move(*document));
}

// A stored map of views, each view read on its own: one that does not read is left out
// (and named in `damage`, when given), the others stay. None when the document is
// missing, or is not an object of views (then named as a whole).
template <class Map>
std::expected<std::optional<Map>, Failure> get_view_map(StudyLibrary& library, std::string_view key,
                                                        RecordDamage* damage) {
  auto body = read_document(library, key, damage);
  if (!body) return std::unexpected(std::move(body.error()));
  if (!*body) return std::optional<Map>();
  if ((*body)->kind() != json::Value::Kind::object) {
    if (damage) damage->document(key);
    return std::optional<Map>();
  }
  Map views;
  for (const json::Member& member : (*body)->as_object()) {
    auto view = json::from_value<typename Map::mapped_type>(member.value);
    if (view) {
      views.insert_or_assign(member.key, std::move(*view));
    } else if (damage) {
      damage->view(key, member.key, member.value);
    }
  }
  return std::optional<Map>(std::move(views));
}

bool is_view_map(std::string_view key) {
  return key == kStudyViewsKey || key == kSeriesViewsKey;
}

// Removes the views under `view_key` from the stored map `key`; a document that is not
// an object of views goes whole.
std::expected<void, Failure> discard_view(StudyLibrary& library, std::string_view key,
                                          std::string_view view_key) {
  auto body = read_document(library, key, nullptr);
  if (!body) return std::unexpected(std::move(body.error()));
  if (!*body || (*body)->kind() != json::Value::Kind::object) {
    return core::library::put_workspace_document(library, key, std::nullopt);
  }
  (*body)->as_object().swap_remove(view_key);
  return core::library::put_workspace_document(library, key, **body);
}

// Whether the value reads as a view of the map `key`.
bool reads_as_view(std::string_view key, const json::Value& value) {
  if (key == kStudyViewsKey) return json::from_value<StudyViews::mapped_type>(value).has_value();
  return json::from_value<SeriesViews::mapped_type>(value).has_value();
}

// The view map `views` to store as `key`, with each stored view that does not read kept
// under its key when `views` lacks that key: the page never saw it, so leaving it out is
// no request to remove it. A value that is not an object is stored as it is. None when
// the stored map stays as it is: one that does not read as a whole (not JSON, or not an
// object) is kept by a map without views, as a workspace without a checkpoint keeps one
// that does not read; a map with views replaces it.
std::expected<std::optional<json::Value>, Failure> with_unread_views(StudyLibrary& library,
                                                                     std::string_view key,
                                                                     json::Value views) {
  if (views.kind() != json::Value::Kind::object) return views;
  auto text = core::library::get_workspace_document_text(library, key);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return views;
  auto stored = json::parse(**text);
  if (!stored || stored->kind() != json::Value::Kind::object) {
    if (!views.as_object().empty()) return views;
    say_kept(key, 1);
    return std::nullopt;
  }
  std::size_t kept = 0;
  for (const json::Member& member : stored->as_object()) {
    if (views.as_object().find(member.key) || reads_as_view(key, member.value)) continue;
    views.as_object().insert_or_assign(member.key, member.value);
    ++kept;
  }
  say_kept(key, kept);
  return views;
}

std::expected<void, Failure> put_view_map(StudyLibrary& library, std::string_view key,
                                          json::Value views) {
  auto kept = with_unread_views(library, key, std::move(views));
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (!*kept) return {};
  return core::library::put_workspace_document(library, key, **kept);
}

// A stored screening reads when it is a screening that passes the checks of a loaded
// one, as the screening service reads it back.
bool reads_as_screening(const json::Value& body) {
  auto screen = services::orvex_screen_from_value(body);
  return screen && services::check_orvex_screen(*screen);
}

// A stored checkpoint reads when the scan review would take it up.
bool reads_as_review(const json::Value& body) {
  return ::lumivane::scan_review::read_scan_review(body).has_value();
}

const std::string* string_of_member(const json::Value& value, std::string_view key) {
  if (value.kind() != json::Value::Kind::object) return nullptr;
  const json::Value* member = value.as_object().find(key);
  return member != nullptr && member->kind() == json::Value::Kind::string ? &member->as_string()
                                                                          : nullptr;
}

std::string content_key(const json::Value& value) {
  const std::string text = json::to_json(value);
  core::dicom::prepare_content_hash();
  return std::string(kContentKeyPrefix) +
         core::dicom::content_hash(
             {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

WorkspaceRow screen_row(const json::Value& screen) {
  const std::string* id = string_of_member(screen, "id");
  const std::string* study = string_of_member(screen, "studyUID");
  return {id ? *id : content_key(screen), study ? std::optional<std::string>(*study) : std::nullopt,
          screen};
}

// Removes the stored checkpoint, but not one that does not read: a workspace without a
// review is no request to remove one the user was never shown.
std::expected<void, Failure> remove_read_review(StudyLibrary& library) {
  auto text = core::library::get_workspace_document_text(library, kScanReviewKey);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return {};
  auto value = json::parse(**text);
  if (!value || (!value->is_null() && !reads_as_review(*value))) {
    say_kept(kScanReviewKey, 1);
    return {};
  }
  return core::library::put_workspace_document(library, kScanReviewKey, std::nullopt);
}

}  // namespace

Navigation default_navigation() {
  Navigation navigation;
  navigation.screen = Screen::library;
  navigation.active = 0;
  navigation.split = false;
  navigation.sidebar = true;
  navigation.inspector = true;
  return navigation;
}

std::expected<void, Failure> replace_annotation_items(StudyLibrary& library,
                                                      std::span<const Annotation> items) {
  return replace_items(library, items);
}
std::expected<void, Failure> replace_key_image_items(StudyLibrary& library,
                                                     std::span<const KeyImage> items) {
  return replace_items(library, items);
}
std::expected<void, Failure> replace_note_items(StudyLibrary& library,
                                                std::span<const ImageNote> items) {
  return replace_items(library, items);
}
std::expected<void, Failure> replace_report_items(StudyLibrary& library,
                                                  std::span<const Report> items) {
  return replace_items(library, items);
}
std::expected<void, Failure> replace_segmentation_items(StudyLibrary& library,
                                                        std::span<const Segmentation> items) {
  return replace_items(library, items);
}

std::expected<void, Failure> replace_orvex_screen_items(StudyLibrary& library,
                                                        std::span<const json::Value> items) {
  std::vector<WorkspaceRow> rows;
  rows.reserve(items.size());
  for (const json::Value& item : items) rows.push_back(screen_row(item));
  return sync_section(library, kOrvexSection, rows, [](std::string_view body) {
    auto value = json::parse(body);
    return !value || !reads_as_screening(*value);
  });
}

std::expected<std::vector<ImageNote>, Failure> list_note_items(StudyLibrary& library) {
  return list_items<ImageNote>(library);
}
std::expected<std::vector<Report>, Failure> list_report_items(StudyLibrary& library) {
  return list_items<Report>(library);
}
std::expected<std::vector<Segmentation>, Failure> list_segmentation_items(StudyLibrary& library) {
  return list_items<Segmentation>(library);
}

std::expected<void, Failure> save_segmentation_item(StudyLibrary& library,
                                                    const Segmentation& segmentation) {
  if (!::lumivane::workspace::check_archive_segmentations(std::span(&segmentation, 1)))
    return unsaveable("a segmentation needs an id, a study and a series within their limits.");
  auto body = json::to_value(segmentation);
  if (!body) return invalid_data(body.error());
  return core::library::put_workspace_item(library, Section<Segmentation>::name, segmentation.id,
                                           segmentation.studyUID, *body);
}

std::expected<void, Failure> save_orvex_screen_item(StudyLibrary& library,
                                                    const services::OrvexScreen& screen) {
  auto body = services::orvex_screen_to_value(screen);
  if (!body) return invalid_data(body.error());
  if (screen.id.empty() || !services::check_orvex_screen(screen) ||
      !::lumivane::workspace::check_archive_screen_values(std::span(&*body, 1)))
    return unsaveable("a screening needs an id, a study and a series within their limits.");
  return core::library::put_workspace_item(library, kOrvexSection, screen.id, screen.studyUID,
                                           *body);
}

std::expected<void, Failure> put_navigation_kv(StudyLibrary& library,
                                               const Navigation& navigation) {
  return put_document(library, kNavigationKey, navigation);
}
std::expected<void, Failure> put_study_views_kv(StudyLibrary& library, const StudyViews& views) {
  auto body = json::to_value(views);
  if (!body) return invalid_data(body.error());
  return put_view_map(library, kStudyViewsKey, std::move(*body));
}
std::expected<void, Failure> put_series_views_kv(StudyLibrary& library, const SeriesViews& views) {
  auto body = json::to_value(views);
  if (!body) return invalid_data(body.error());
  return put_view_map(library, kSeriesViewsKey, std::move(*body));
}

std::expected<void, Failure> put_page_document(StudyLibrary& library, std::string_view key,
                                               json::Value value) {
  if (is_view_map(key)) return put_view_map(library, key, std::move(value));
  return core::library::put_workspace_document(library, key, value);
}

std::expected<std::optional<SeriesViews>, Failure> get_saved_views_kv(StudyLibrary& library) {
  return get_view_map<SeriesViews>(library, kSeriesViewsKey, nullptr);
}

std::expected<LoadedWorkspace, Failure> load_workspace_records(StudyLibrary& library) {
  RecordDamage damage;
  LoadedWorkspace loaded;
  Workspace& w = loaded.workspace;
  auto review = read_document(library, kScanReviewKey, &damage);
  if (!review) return std::unexpected(std::move(review.error()));
  // A stored null is no checkpoint: the document's form has no present null. One that
  // reads goes to the page as it is stored.
  if (*review && !(*review)->is_null()) {
    if (reads_as_review(**review)) {
      w.scanReview = std::move(**review);
    } else {
      damage.document(kScanReviewKey);
    }
  }

  auto navigation = get_document<Navigation>(library, kNavigationKey, damage);
  if (!navigation) return std::unexpected(std::move(navigation.error()));
  w.navigation = navigation->value_or(default_navigation());

  auto study_views = get_view_map<StudyViews>(library, kStudyViewsKey, &damage);
  if (!study_views) return std::unexpected(std::move(study_views.error()));
  if (*study_views) w.studyViews = std::move(**study_views);

  auto series_views = get_view_map<SeriesViews>(library, kSeriesViewsKey, &damage);
  if (!series_views) return std::unexpected(std::move(series_views.error()));
  if (*series_views) w.seriesViews = std::move(**series_views);

  SkippedRows skipped;
  auto fill = [&]<class T>(std::vector<T>& out) -> std::expected<void, Failure> {
    auto items = list_items<T>(library, skipped, damage);
    if (!items) return std::unexpected(std::move(items.error()));
    out = std::move(*items);
    return {};
  };
  if (auto done = fill(w.annotations); !done) return std::unexpected(std::move(done.error()));
  if (auto done = fill(w.keyImages); !done) return std::unexpected(std::move(done.error()));
  if (auto done = fill(w.notes); !done) return std::unexpected(std::move(done.error()));
  if (auto done = fill(w.reports); !done) return std::unexpected(std::move(done.error()));
  if (auto done = fill(w.segmentations); !done) return std::unexpected(std::move(done.error()));

  // A screening that reads goes to the page as it is stored.
  auto screens = core::library::read_workspace_section(library, kOrvexSection);
  if (!screens) return std::unexpected(std::move(screens.error()));
  name_unreadable(*screens, kOrvexSection, damage);
  w.orvexScreens.reserve(screens->items.size());
  for (core::library::SectionItem& row : screens->items) {
    if (reads_as_screening(row.body)) {
      w.orvexScreens.push_back(std::move(row.body));
    } else {
      damage.item(kOrvexSection, std::move(row.id), row.body);
    }
  }
  skipped.add(kOrvexSection,
              screens->unreadable.size() + screens->items.size() - w.orvexScreens.size());

  {
    auto index = library.read_index();
    w.studies.reserve(index->studies.size());
    for (const lumivane::dicom::StudySummary& study : index->studies) {
      w.studies.push_back({study.id, study.description, study.exampleId});
    }
  }
  w.version = 1;
  loaded.damaged = damage.take();
  return loaded;
}

std::expected<Workspace, Failure> load_workspace_state(StudyLibrary& library) {
  auto loaded = load_workspace_records(library);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return std::move(loaded->workspace);
}

std::expected<void, Failure> discard_damaged_record(StudyLibrary& library, std::string_view section,
                                                    std::string_view id) {
  auto loaded = load_workspace_records(library);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  for (const DamagedRecord& damaged : loaded->damaged) {
    if (damaged.section != section || damaged.id != id) continue;
    // A document's record names its key, a view its map and its key; an item's may have
    // an empty id (an old screening).
    if (is_view_map(section)) return discard_view(library, section, id);
    if (section == kNavigationKey || section == kScanReviewKey)
      return core::library::put_workspace_document(library, section, std::nullopt);
    return core::library::delete_workspace_item(library, section, id);
  }
  return {};
}

std::expected<void, Failure> store_workspace_sections(StudyLibrary& library, const Workspace& w) {
  using Step = std::expected<void, Failure>;
  if (Step done = replace_annotation_items(library, w.annotations); !done) return done;
  if (Step done = replace_key_image_items(library, w.keyImages); !done) return done;
  if (Step done = replace_note_items(library, w.notes); !done) return done;
  if (Step done = replace_report_items(library, w.reports); !done) return done;
  if (Step done = replace_segmentation_items(library, w.segmentations); !done) return done;
  if (Step done = replace_orvex_screen_items(library, w.orvexScreens); !done) return done;
  if (Step done = put_navigation_kv(library, w.navigation); !done) return done;
  if (Step done = put_study_views_kv(library, w.studyViews); !done) return done;
  if (Step done = put_series_views_kv(library, w.seriesViews); !done) return done;
  if (!w.scanReview) return remove_read_review(library);
  return core::library::put_workspace_document(library, kScanReviewKey, *w.scanReview);
}

std::vector<Annotation> merge_annotations_by_id(std::span<const Annotation> saved,
                                                std::span<const Annotation> incoming) {
  std::vector<Annotation> out;
  std::unordered_map<std::string_view, std::size_t> position;  // ids point into the inputs
  auto take = [&](const Annotation& a) {
    const auto [found, added] = position.try_emplace(a.id, out.size());
    if (added) {
      out.push_back(a);
    } else {
      out[found->second] = a;
    }
  };
  for (const Annotation& a : saved) take(a);
  for (const Annotation& a : incoming) take(a);
  return out;
}

}  // namespace lumivane::core::workspace
