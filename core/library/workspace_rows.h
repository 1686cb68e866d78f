#pragma once

// What the user makes on top of the images, kept in the library's catalogue beside them:
// `workspace_items`, many small JSON documents grouped by section and tied to a study,
// and `workspace_kv`, single JSON documents by key. This is only the storage: bodies go
// in and come out as JSON values, and the typed stores above turn them into records (the
// one exception is the loader of saved screenings at the end).
//
// Sections in use: annotations, keyImages, notes, reports, segmentations, orvexScreens.
// Documents in use: navigation, studyViews, seriesViews, scanReview, settings.
//
// A section reads back in row order: a new row goes after all others, and replacing a
// row keeps its place. An item's study UID ties it to a study: removing the study
// (`delete_study`) removes its items; an item without one stays.
//
// Every operation takes only the library's connection, never the index lock, so it never
// waits for image lookups. A caller that reads, changes and writes back gets no
// protection between its calls; `commit_workspace_batch` stores several changes at once.
//
// Failures: of the database kind, "Library database error: ..." from SQLite; of the
// invalid-data kind, "Invalid data: ..." for a stored document that is not one JSON value,
// or a body that would not read back as written (a number that is not finite, text that
// is not UTF-8, nesting too deep). A stored item whose body is not JSON is no failure of
// its section's reads: they leave it out.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure/failure.h"
#include "core/library/study_library.h"
#include "protocol/json/value.h"
#include "protocol/services/orvex.h"

namespace lumivane::core::library {

// The opening of the sentence of every invalid-data failure.
inline constexpr std::string_view kInvalidDataPrefix = "Invalid data: ";

struct WorkspaceRow {
  std::string id;
  std::optional<std::string> study_uid;
  json::Value body;
};

struct ItemPut {
  std::string section;
  std::string id;
  std::optional<std::string> study_uid;
  json::Value body;
};

struct ItemDelete {
  std::string section;
  std::string id;
};

// An absent body removes the document.
struct DocumentPut {
  std::string key;
  std::optional<json::Value> body;
};

// A stored row of a section whose body reads as one JSON value.
struct SectionItem {
  std::string id;
  json::Value body;
};

// A stored row whose body is not one JSON value: its id and its stored text.
struct UnreadableRow {
  std::string id;
  std::string text;
};

// A section as stored: the rows that read, in row order, and those that do not (a damaged
// row costs only itself).
struct SectionRead {
  std::vector<SectionItem> items;
  std::vector<UnreadableRow> unreadable;
};

std::expected<SectionRead, core::Failure> read_workspace_section(StudyLibrary& library,
                                                                 std::string_view section);

// The bodies of the section, in row order; a body that does not read is left out.
std::expected<std::vector<json::Value>, core::Failure> load_workspace_section(
    StudyLibrary& library, std::string_view section);

// Adds the item at the end of its section, or replaces the body and study UID of the
// item with that id in place.
std::expected<void, core::Failure> put_workspace_item(StudyLibrary& library,
                                                      std::string_view section, std::string_view id,
                                                      const std::optional<std::string>& study_uid,
                                                      const json::Value& body);

// Succeeds also when there is no such item.
std::expected<void, core::Failure> delete_workspace_item(StudyLibrary& library,
                                                         std::string_view section,
                                                         std::string_view id);

// Decides, from its stored body text, whether a stored row that a section sync's list
// leaves out stays rather than being deleted.
using KeepStoredRow = std::function<bool(std::string_view body)>;

// Makes the stored section equal to `rows` in one transaction, writing only what
// changed: stored ids missing from `rows` are deleted, unless `keep` (when given) keeps
// them; a row whose body text is the stored one is left alone (its stored study UID
// too); others are put. New ids land after the existing rows, in list order. An id
// given twice ends as one row, in the first one's place, holding the later body.
// Answers how many stored rows `keep` kept.
std::expected<std::size_t, core::Failure> sync_workspace_section(StudyLibrary& library,
                                                                 std::string_view section,
                                                                 std::span<const WorkspaceRow> rows,
                                                                 const KeepStoredRow& keep = {});

// The document, or none when the key has no row.
std::expected<std::optional<json::Value>, core::Failure> get_workspace_document(
    StudyLibrary& library, std::string_view key);
// The document's stored text as it is (also one that does not read), or none.
std::expected<std::optional<std::string>, core::Failure> get_workspace_document_text(
    StudyLibrary& library, std::string_view key);

// Stores the document, or removes it when `body` is absent (a missing key is no error).
std::expected<void, core::Failure> put_workspace_document(StudyLibrary& library,
                                                          std::string_view key,
                                                          const std::optional<json::Value>& body);

// Stores a batch whole or not at all: first the deletes, then the puts, then the
// documents, each in order, in one transaction. Bodies are written before the
// connection is taken; one that cannot be written fails the call before anything is.
std::expected<void, core::Failure> commit_workspace_batch(StudyLibrary& library,
                                                          std::span<const DocumentPut> documents,
                                                          std::span<const ItemPut> puts,
                                                          std::span<const ItemDelete> deletes);

// The rows of `section` whose ids begin with `prefix`, in row order, but those whose body
// does not read. They are found by a range on the key, so the other rows of the section
// are neither read nor parsed.
std::expected<std::vector<WorkspaceRow>, core::Failure> load_workspace_rows_with_prefix(
    StudyLibrary& library, std::string_view section, std::string_view prefix);

// Deletes the items of `section` whose ids begin with `prefix` (a range on the key), but
// not those whose ids are in `keep`.
struct PrefixDelete {
  std::string section;
  std::string prefix;
  std::vector<std::string> keep;
};

// A test of a stored document that a batch must pass: given the document's stored text
// (none when the key has no row), success or the failure that ends the batch. The text
// is handed over unparsed, so that a test of a few members need not build the whole
// value.
struct DocumentGuard {
  std::string key;
  std::function<std::expected<void, core::Failure>(std::optional<std::string_view> stored)> holds;
};

// A document already written as JSON text by the writer, stored as it stands: for a
// large document that its owner writes straight from its record.
struct DocumentText {
  std::string key;
  std::string text;
};

struct WorkspaceBatch {
  std::span<const DocumentPut> documents = {};
  std::span<const DocumentText> document_texts = {};  // after `documents`
  std::span<const ItemPut> puts = {};
  std::span<const ItemDelete> deletes = {};
  std::span<const PrefixDelete> prefix_deletes = {};
  const DocumentGuard* guard = nullptr;  // none: no test
};

// As above, with two more steps: first the guard, then the prefix deletes, before the
// deletes, the puts and the documents. The transaction takes the write lock before the
// guard reads, so that nothing lands between the test and the commit.
std::expected<void, core::Failure> commit_workspace_batch(StudyLibrary& library,
                                                          const WorkspaceBatch& batch);

// The saved abdominal screenings of the section "orvexScreens", in row order. A body
// that is not JSON, or that reads as JSON but not as a screening that passes its
// checks, is left out without a word.
std::expected<std::vector<services::OrvexScreen>, core::Failure> load_orvex_screens(
    StudyLibrary& library);

// The first saved screening, in row order, whose `seriesId` and `source` equal the
// texts (byte for byte), or none.
std::expected<std::optional<services::OrvexScreen>, core::Failure> find_saved_orvex_screen(
    StudyLibrary& library, std::string_view series_id, std::string_view source);

}  // namespace lumivane::core::library
