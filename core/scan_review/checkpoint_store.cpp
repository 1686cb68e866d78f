/*
 * Loads and saves the review checkpoint, a JSON document in the library's workspace, and keeps the
 * items made by each batch in step with it. A save checks the items' images, gathers deletes and
 * puts, serializes the checkpoint and hands everything to one library commit. When the caller
 * names the cursor it expects, a guard passed with that commit compares it with the stored text.
 * Item ids carry the review id and the batch's starting cursor, which is how leftovers of an
 * earlier attempt at a batch are found by prefix.
 */
#include "core/scan_review/checkpoint_store.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "protocol/json/json.h"
#include "protocol/json/text_reader.h"
#include "protocol/report/image_label.h"

namespace lumivane::core::scan_review {

namespace library = core::library;
using lumivane::dicom::StudySummary;

namespace {

constexpr std::string_view kSourceImageGone =
    "A source image is no longer in this library. Restore the study before saving these "
    "actions.";
constexpr std::string_view kCheckpointChanged =
    "The review checkpoint changed. Reload before resuming.";

// Puts the detail behind the library's own prefix for invalid data, so these failures read like
// the library's.
std::unexpected<Failure> store_invalid_data(std::string_view detail) {
  return std::unexpected(Failure{FailureKind::invalid_data,
                                 std::string(library::kInvalidDataPrefix) + std::string(detail)});
}

template <class Ref>
bool in_library(std::span<const StudySummary> studies, const Ref& ref) {
  return report::find_library_image(studies, ref).has_value();
}

// Stops at the first item whose image is not in the studies; empty lists pass. Annotations that
// are also marked for removal are checked too.
bool every_image_found(std::span<const StudySummary> studies, const BatchItems& items) {
  for (const Annotation& a : items.annotations) {
    if (!in_library(studies, a.target)) return false;
  }
  for (const KeyImage& k : items.keyImages) {
    if (!in_library(studies, k.view.target)) return false;
  }
  for (const ImageNote& n : items.notes) {
    if (!in_library(studies, n.target)) return false;
  }
  return true;
}

bool listed(std::span<const std::string> ids, std::string_view id) {
  for (const std::string& listed_id : ids) {
    if (listed_id == id) return true;
  }
  return false;
}

// The id and cursor of a stored checkpoint, read from its text without building the
// rest of it (a long review's checkpoint is megabytes): the last of each key, as a
// parse would keep it; none for a member that is absent or of another kind, or when the
// text is not an object. Every other value is still checked as JSON.
struct StoredHead {
  std::optional<std::string> id;
  std::optional<std::uint64_t> cursor;
};

// Walks the top-level members once and keeps only id and cursor. For {"id":"r1","cursor":4,"id":7}
// the result has cursor 4 and no id, because the last id is not a string.
std::expected<StoredHead, Failure> read_stored_head(std::string_view text) {
  json::TextReader r(text);
  StoredHead head;
  auto fail = [&]() -> std::expected<StoredHead, Failure> {
    return store_invalid_data(r.error().message());
  };
  // Text that is valid JSON but no object gives an empty head rather than a failure; the guard
  // then treats it as a checkpoint that does not match.
  if (r.peek() != '{') {
    if (!r.skip_value() || !r.finish()) return fail();
    return head;
  }
  r.advance();
  if (!r.enter()) return fail();
  for (bool first = true, more = true;;) {
    std::string_view key;
    if (!r.next_key(first, key, more)) return fail();
    if (!more) break;
    // Copied before the reader moves on to the colon and the value, so the comparisons below do
    // not depend on how long the reader keeps the key.
    const std::string name(key);
    if (!r.colon()) return fail();
    const int next = r.peek();
    if (name == "id" && next == '"') {
      std::string id;
      if (!r.read_string(id)) return fail();
      head.id = std::move(id);
    } else if (name == "cursor" && (next == '-' || (next >= '0' && next <= '9'))) {
      json::Number n;
      if (!r.read_number(n)) return fail();
      // A number that is not an unsigned integer, such as 4.5, clears the cursor, even one set by
      // an earlier duplicate key.
      head.cursor = n.kind == json::Value::Kind::u64 ? std::optional(n.u) : std::nullopt;
    } else {
      // A later duplicate of the wrong kind must erase the earlier value, since the last key wins.
      if (name == "id") head.id.reset();
      if (name == "cursor") head.cursor.reset();
      if (!r.skip_value()) return fail();
    }
  }
  r.leave();
  // Anything but the end of the text after the closing brace is a failure.
  if (!r.finish()) return fail();
  return head;
}

// "ai-<review id>-<cursor>-": the ids of the items a batch starting at `cursor` made.
std::string batch_prefix(std::string_view review_id, std::uint64_t cursor) {
  // The closing dash matters in prefix searches: "ai-r1-1-" does not match "ai-r1-16-0", while
  // "ai-r1-1" would.
  return "ai-" + std::string(review_id) + "-" + std::to_string(cursor) + "-";
}

// Turns the records of one section into puts, stopping at the first that cannot be converted. The
// puts added before that stay in the vector, so the caller must give up the save on failure.
template <class Record, class ToJson>
std::expected<void, Failure> add_puts(std::vector<library::ItemPut>& puts, std::string_view section,
                                      const std::vector<Record>& records, ToJson to_json,
                                      auto study_of) {
  for (const Record& record : records) {
    auto body = to_json(record);
    if (!body) return store_invalid_data(body.error().message());
    puts.push_back({std::string(section), record.id, study_of(record), std::move(*body)});
  }
  return {};
}

}  // namespace

std::expected<std::optional<ScanReview>, Failure> load_review_checkpoint(
    library::StudyLibrary& library) {
  // Only a failing read of the library is reported as an error; absent and unreadable checkpoints
  // both come back as none.
  auto stored = library::get_workspace_document_text(library, kCheckpointKey);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::optional<ScanReview>();
  // A damaged checkpoint costs only itself: it reads as none, and the saved workspace
  // names it for the user to discard.
  auto value = json::parse(**stored);
  if (!value) return std::optional<ScanReview>();
  auto review = ::lumivane::scan_review::read_scan_review(*value);
  if (!review) return std::optional<ScanReview>();
  return std::optional<ScanReview>(std::move(*review));
}

std::expected<void, Failure> save_review_checkpoint(
    library::StudyLibrary& library, std::span<const StudySummary> studies,
    const ScanReview& checkpoint, const std::optional<BatchItems>& items,
    std::optional<std::uint64_t> expected_cursor,
    std::span<const library::ItemDelete> also_delete) {
  // Checked before anything is gathered, so one item with a missing image refuses the whole save,
  // checkpoint included.
  if (items && !every_image_found(studies, *items)) {
    return std::unexpected(Failure{FailureKind::invalid_data, std::string(kSourceImageGone)});
  }

  std::vector<library::PrefixDelete> stale;
  // Leftovers are looked for only when this save moves the cursor forward. Going from 8 to 16
  // clears ids that start with "ai-<id>-8-" in the three sections, except those being saved now. A
  // save at the same cursor finishes no batch and clears nothing by prefix.
  if (items && expected_cursor && *expected_cursor < checkpoint.cursor) {
    // One list of ids serves all three sections. It also holds annotations about to be removed;
    // those are covered by the explicit deletes below.
    std::vector<std::string> saved_now;
    for (const Annotation& a : items->annotations) saved_now.push_back(a.id);
    for (const KeyImage& k : items->keyImages) saved_now.push_back(k.id);
    for (const ImageNote& n : items->notes) saved_now.push_back(n.id);
    const std::string prefix = batch_prefix(checkpoint.id, *expected_cursor);
    for (std::string_view section : {"annotations", "keyImages", "notes"}) {
      stale.push_back({std::string(section), prefix, saved_now});
    }
  }

  std::vector<library::ItemDelete> deletes(also_delete.begin(), also_delete.end());
  std::vector<library::ItemPut> puts;
  if (items) {
    for (const std::string& id : items->removeAnnotationIds) deletes.push_back({"annotations", id});
    std::vector<Annotation> kept;
    // An id in the removal list is deleted and not put, so the outcome does not rest on a put and
    // a delete of the same item in one commit.
    for (const Annotation& a : items->annotations) {
      if (!listed(items->removeAnnotationIds, a.id)) kept.push_back(a);
    }
    auto done = add_puts(puts, "annotations", kept, workspace::annotation_to_json,
                         [](const Annotation& a) { return std::optional(a.target.studyUID); });
    if (done) {
      done = add_puts(puts, "keyImages", items->keyImages, workspace::key_image_to_json,
                      [](const KeyImage& k) { return std::optional(k.view.target.studyUID); });
    }
    if (done) {
      done = add_puts(puts, "notes", items->notes, workspace::image_note_to_json,
                      [](const ImageNote& n) { return std::optional(n.target.studyUID); });
    }
    // Returning here is still before the commit, so a record that fails to convert leaves the
    // library untouched.
    if (!done) return done;
  }

  // Written once, straight from the record: a long review's checkpoint is megabytes.
  auto text = ::lumivane::scan_review::scan_review_to_text(checkpoint);
  if (!text) return store_invalid_data(text.error().message());
  const library::DocumentText documents[] = {{std::string(kCheckpointKey), std::move(*text)}};

  std::optional<library::DocumentGuard> guard;
  // Without an expected cursor there is no guard, and the save replaces whatever checkpoint is
  // stored.
  if (expected_cursor) {
    guard = library::DocumentGuard{
        std::string(kCheckpointKey),
        [id = checkpoint.id, cursor = *expected_cursor](
            std::optional<std::string_view> stored) -> std::expected<void, Failure> {
          if (stored) {
            auto head = read_stored_head(*stored);
            if (!head) return std::unexpected(std::move(head.error()));
            // Both fields are optionals, so a stored head that lacks either one never equals the
            // expected values and is refused. So is a library with no checkpoint at all. Text that
            // cannot be read as JSON fails as invalid data instead.
            if (head->id == id && head->cursor == cursor) return {};
          }
          return std::unexpected(Failure{FailureKind::refused, std::string(kCheckpointChanged)});
        }};
  }
  return library::commit_workspace_batch(
      library, library::WorkspaceBatch{.document_texts = documents,
                                       .puts = puts,
                                       .deletes = deletes,
                                       .prefix_deletes = stale,
                                       .guard = guard ? &*guard : nullptr});
}

// Looks at each section's rows whose ids start with "ai-", whatever review made them, and keeps
// those of the given study. Nothing is deleted here; the caller passes the list on to a save.
std::expected<std::vector<library::ItemDelete>, Failure> previous_ai_items(
    library::StudyLibrary& library, std::string_view study_uid) {
  std::vector<library::ItemDelete> deletes;
  // Each body is read as its section's record; one that does not read stays.
  auto collect = [&](std::string_view section, auto study_of) -> std::expected<void, Failure> {
    auto rows = library::load_workspace_rows_with_prefix(library, section, "ai-");
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (library::WorkspaceRow& row : *rows) {
      const std::optional<std::string> study = study_of(row.body);
      if (study && *study == study_uid) deletes.push_back({std::string(section), row.id});
    }
    return {};
  };
  auto done = collect("annotations", [](const json::Value& body) -> std::optional<std::string> {
    // The row reader takes a list, so the single body is passed as a span of one. An empty result
    // means the body did not read as an annotation.
    auto read = workspace::read_annotation_rows(std::span(&body, 1));
    if (read.empty()) return std::nullopt;
    return read.front().target.studyUID;
  });
  // A section that fails to load ends the search, and the deletes gathered so far are dropped with
  // it.
  if (done) {
    done = collect("keyImages", [](const json::Value& body) -> std::optional<std::string> {
      auto read = workspace::read_key_image_rows(std::span(&body, 1));
      if (read.empty()) return std::nullopt;
      return read.front().view.target.studyUID;
    });
  }
  if (done) {
    done = collect("notes", [](const json::Value& body) -> std::optional<std::string> {
      auto read = workspace::read_image_note_rows(std::span(&body, 1));
      if (read.empty()) return std::nullopt;
      return read.front().target.studyUID;
    });
  }
  if (!done) return std::unexpected(std::move(done.error()));
  return deletes;
}

std::string format_review_time() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions. Nanoseconds are cut, not
  // rounded: 250,999,999 prints as .250, so the seconds never need a carry.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                now.tv_nsec / 1000000);
  return text;
}

}  // namespace lumivane::core::scan_review
