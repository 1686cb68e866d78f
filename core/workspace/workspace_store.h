#pragma once

// The saved workspace as records: the typed layer over the library's workspace rows and
// documents (core/library/workspace_rows.h). It keeps no state; every operation goes to
// the open library, which the caller owns and keeps open for the call.
//
// Sections. A replace takes the section's complete new list and makes the stored section
// hold exactly its ids, in one transaction: rows whose compact JSON text is unchanged
// are neither written nor moved, changed rows are updated in place, new ids are added at
// the end in list order, and an id given twice ends as one row holding the later record.
// A section reads back in the order in which each id was first stored.
//
// Records that do not read. Every stored record is read through its record's reader:
// an item of the five typed sections as its record, a screening as a screening that
// passes the checks of a loaded one, the navigation as a navigation, each view of the
// two view maps on its own, the checkpoint as the scan review reads it. One whose text
// is not JSON, or JSON of the wrong shape, is left out of what a read answers (with one
// line on standard error per read for the items) and named by `load_workspace_records`;
// it costs only itself: the other records of its section or map still read, and a
// navigation or view map that does not read as a whole loads as its default. A record
// that reads goes to the page as it is stored. Such a record is the user's data the
// program cannot show, not data the user removed, so a replace whose list lacks its id
// keeps it (and says so on standard error), as does a write of a view map that lacks its
// key, a write of a map without views (a restore's too) over a map that does not read as
// a whole, and a store of a workspace without a checkpoint; it goes with its study, when
// a record with its id replaces it (a map with views replaces such a map), or when the
// user discards it.

// Failures: of the database kind, "Library database error: " and SQLite's message; of
// the invalid-data kind, "Invalid data: " and the JSON layer's message, for a record
// that cannot be written. A failed replace leaves the section as it was.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure/failure.h"
#include "core/library/study_library.h"
#include "protocol/json/value.h"
#include "protocol/services/orvex.h"
#include "protocol/workspace/damaged_record.h"
#include "protocol/workspace/workspace.h"

namespace lumivane::core::workspace {

using core::library::StudyLibrary;
// The records, as the protocol layer declares them and their JSON forms.
using ::lumivane::workspace::Annotation;
using ::lumivane::workspace::DamagedRecord;
using ::lumivane::workspace::ImageNote;
using ::lumivane::workspace::KeyImage;
using ::lumivane::workspace::Navigation;
using ::lumivane::workspace::Report;
using ::lumivane::workspace::Segmentation;
using ::lumivane::workspace::SeriesViews;
using ::lumivane::workspace::StudyViews;
using ::lumivane::workspace::Workspace;

// The navigation of a workspace with nothing usable stored: the library screen, both
// slots empty, the first slot active, not split, side bar and inspector shown.
Navigation default_navigation();

// ---- item sections ----------------------------------------------------------------------

std::expected<void, Failure> replace_annotation_items(StudyLibrary& library,
                                                      std::span<const Annotation> items);
std::expected<void, Failure> replace_key_image_items(StudyLibrary& library,
                                                     std::span<const KeyImage> items);
std::expected<void, Failure> replace_note_items(StudyLibrary& library,
                                                std::span<const ImageNote> items);
std::expected<void, Failure> replace_report_items(StudyLibrary& library,
                                                  std::span<const Report> items);
std::expected<void, Failure> replace_segmentation_items(StudyLibrary& library,
                                                        std::span<const Segmentation> items);
// Screening results are kept as the JSON values they are. Each is stored under its
// string member "id"; one without such a member is stored under a key made from its
// content, so that two different results without an id are kept as two rows.
std::expected<void, Failure> replace_orvex_screen_items(StudyLibrary& library,
                                                        std::span<const json::Value> items);

std::expected<std::vector<ImageNote>, Failure> list_note_items(StudyLibrary& library);
std::expected<std::vector<Report>, Failure> list_report_items(StudyLibrary& library);
std::expected<std::vector<Segmentation>, Failure> list_segmentation_items(StudyLibrary& library);

// Adds the segmentation at the end of its section, or replaces the stored one with its
// id in place. A record that a workspace archive would refuse (no id among others) is
// refused of the invalid-data kind and not stored, so that a backup never meets it.
std::expected<void, Failure> save_segmentation_item(StudyLibrary& library,
                                                    const Segmentation& segmentation);
// The same for a screening in the section "orvexScreens"; it must also pass the checks
// of a loaded screening, so that it is listed and found again.
std::expected<void, Failure> save_orvex_screen_item(StudyLibrary& library,
                                                    const services::OrvexScreen& screen);

// ---- documents --------------------------------------------------------------------------

std::expected<void, Failure> put_navigation_kv(StudyLibrary& library, const Navigation& navigation);
std::expected<void, Failure> put_study_views_kv(StudyLibrary& library, const StudyViews& views);
std::expected<void, Failure> put_series_views_kv(StudyLibrary& library, const SeriesViews& views);
// Stores the page's value of "navigation", "studyViews" or "seriesViews" as given,
// unread, but for the stored views that do not read, which a view map keeps (above).
std::expected<void, Failure> put_page_document(StudyLibrary& library, std::string_view key,
                                               json::Value value);
// The saved view per series, each read on its own (one that does not read is left out);
// none when nothing is stored or what is stored is not an object.
std::expected<std::optional<SeriesViews>, Failure> get_saved_views_kv(StudyLibrary& library);

// ---- the whole workspace ----------------------------------------------------------------

// The scan-review checkpoint as stored (none when it does not read), the navigation (the
// default when what is stored does not read), the two view maps (their views that read),
// the sections in stored order (their records that read), and one entry per study of the
// library in its study order. Each part is read on its own, so a write between two reads
// shows in the later ones only; the first failure ends the load.
std::expected<Workspace, Failure> load_workspace_state(StudyLibrary& library);

// The same load, and the stored records it left out because they do not read: an item
// or a document whose text is not JSON or not its record, a view of a view map that is
// not its view (under its key). Each is named in one sentence, with the study, series,
// image and title that its stored value still holds in the right form.
struct LoadedWorkspace {
  Workspace workspace;
  std::vector<DamagedRecord> damaged;
};
std::expected<LoadedWorkspace, Failure> load_workspace_records(StudyLibrary& library);

// Removes the stored record that a load names as damaged (a document by its key, with
// an empty `id`; a view by its map and key), when it still is; anything else, a record
// that reads among them, stays.
std::expected<void, Failure> discard_damaged_record(StudyLibrary& library, std::string_view section,
                                                    std::string_view id);

// Replaces every section and document with the workspace's, in this order: annotations,
// key images, notes, reports, segmentations, screenings, navigation, study views, series
// views, the checkpoint (removed when the workspace has none, unless the stored one does
// not read). Each commits on its own;
// the first failure ends the sequence, and what was written before it stays.
std::expected<void, Failure> store_workspace_sections(StudyLibrary& library,
                                                      const Workspace& workspace);

// ---- without the library ----------------------------------------------------------------

// The saved annotations, then the incoming ones, with each id once: in the place where
// it was first seen, holding the last annotation seen with it.
std::vector<Annotation> merge_annotations_by_id(std::span<const Annotation> saved,
                                                std::span<const Annotation> incoming);

}  // namespace lumivane::core::workspace
