// Stores arbitrary rows in a library's workspace tables, as a hand edit, a write that never
// ended or an older version leaves them, and reads them back as the workspace's records.
// Each input line is one row: its first byte picks the section or document, then an item's
// id up to a tab, then the stored text. The load must not fail on what it finds; every
// record it names must write as the page's JSON; a store of what loaded must keep every
// named record named, but for one the loaded workspace holds a record of the same place
// and id for (and the screen layout, which the store replaces); and discarding each named
// record must leave none named.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/study_library.h"
#include "core/workspace/workspace_store.h"
#include "fuzz/input_parts.h"
#include "protocol/json/json.h"
#include "protocol/text/utf8.h"

using namespace lumivane;
using core::workspace::DamagedRecord;
using core::workspace::Workspace;

namespace {

struct Place {
  char pick;
  std::string_view name;
  bool item;  // a row of a section, else a document
};
constexpr Place kPlaces[] = {
    {'a', "annotations", true}, {'k', "keyImages", true},     {'n', "notes", true},
    {'r', "reports", true},     {'g', "segmentations", true}, {'o', "orvexScreens", true},
    {'N', "navigation", false}, {'S', "studyViews", false},   {'V', "seriesViews", false},
    {'R', "scanReview", false},
};
constexpr std::size_t kMaxRows = 16;

const Place& place_of(char pick) {
  for (const Place& place : kPlaces) {
    if (place.pick == pick) return place;
  }
  return kPlaces[static_cast<unsigned char>(pick) % std::size(kPlaces)];
}

// One library for the whole run, in a folder of its own that goes with the program.
class Library {
 public:
  Library() {
    std::string folder = (std::filesystem::temp_directory_path() / "records-fuzz-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) std::abort();
    folder_ = folder;
    auto opened = core::library::open_library(folder_);
    if (!opened) std::abort();
    library_ = std::move(*opened);
    library_->wait_for_store_sweep();
    // Nothing here must outlive a crash of the machine. The catalogue's log checkpointer
    // works on a connection of its own, and a write that meets its lock fails at once
    // ("database is locked"): a fault of the library's connections, not of the readers
    // this program is for, so here a write waits for that lock.
    if (!library_->lock_connection()->execute(
            "PRAGMA synchronous = OFF; PRAGMA busy_timeout = 2000"))
      std::abort();
  }
  ~Library() {
    library_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  core::library::StudyLibrary& operator*() { return *library_; }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<core::library::StudyLibrary> library_;
};

// The row's key: the string "id" of a body that reads as an object, as the writers store
// it, else the id of the input (as UTF-8, as the page's ids are).
std::string row_id(std::string_view given, std::string_view body) {
  if (auto value = json::parse(body); value && value->kind() == json::Value::Kind::object) {
    const json::Value* id = value->as_object().find("id");
    if (id != nullptr && id->kind() == json::Value::Kind::string) return id->as_string();
  }
  return text::clean_utf8(given);
}

void plant(core::library::StudyLibrary& library, std::string_view input) {
  auto db = library.lock_connection();
  if (!db->execute("DELETE FROM workspace_items; DELETE FROM workspace_kv")) std::abort();
  std::size_t rows = 0;
  while (!input.empty() && rows++ < kMaxRows) {
    const auto [line, rest] = fuzz::split_once(input, '\n');
    input = rest;
    if (line.empty()) continue;
    const Place& place = place_of(line[0]);
    if (place.item) {
      const auto [id, body] = fuzz::split_once(line.substr(1), '\t');
      auto put = db->prepare(
          "INSERT OR REPLACE INTO workspace_items (section, id, study_uid, body) "
          "VALUES (?1, ?2, 'S', ?3)");
      // A text, never a view without data, which would bind as SQL null.
      if (!put ||
          !put->bind(1, place.name).bind(2, row_id(id, body)).bind(3, std::string(body)).run())
        std::abort();
    } else {
      auto put = db->prepare("INSERT OR REPLACE INTO workspace_kv (key, body) VALUES (?1, ?2)");
      if (!put || !put->bind(1, place.name).bind(2, std::string(line.substr(1))).run())
        std::abort();
    }
  }
}

std::vector<DamagedRecord> damaged(core::library::StudyLibrary& library) {
  auto loaded = core::workspace::load_workspace_records(library);
  if (!loaded) std::abort();
  return std::move(loaded->damaged);
}

template <class Records>
bool holds_id(const Records& records, std::string_view id) {
  for (const auto& record : records) {
    if constexpr (std::is_same_v<typename Records::value_type, json::Value>) {
      const json::Value* own =
          record.kind() == json::Value::Kind::object ? record.as_object().find("id") : nullptr;
      if (own != nullptr && own->kind() == json::Value::Kind::string && own->as_string() == id)
        return true;
    } else if (record.id == id) {
      return true;
    }
  }
  return false;
}

// Whether the store of `w` may replace the named record: the layout always, a record when
// `w` holds one of its place and id.
bool replaced_by(const Workspace& w, const DamagedRecord& record) {
  const std::string_view section = record.section;
  const std::string_view id = record.id;
  if (section == "navigation") return true;
  if (section == "studyViews") return w.studyViews.contains(record.id);
  if (section == "seriesViews") return w.seriesViews.contains(record.id);
  if (section == "annotations") return holds_id(w.annotations, id);
  if (section == "keyImages") return holds_id(w.keyImages, id);
  if (section == "notes") return holds_id(w.notes, id);
  if (section == "reports") return holds_id(w.reports, id);
  if (section == "segmentations") return holds_id(w.segmentations, id);
  if (section == "orvexScreens") return holds_id(w.orvexScreens, id);
  return false;
}

bool named(const std::vector<DamagedRecord>& records, const DamagedRecord& record) {
  for (const DamagedRecord& r : records) {
    if (r.section == record.section && r.id == record.id) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Library library;
  plant(*library, std::string_view(reinterpret_cast<const char*>(data), size));

  auto loaded = core::workspace::load_workspace_records(*library);
  if (!loaded) std::abort();
  auto page = json::to_value(loaded->damaged);
  if (!page || !text::is_valid_utf8(json::to_json(*page))) std::abort();
  if (!json::to_value(loaded->workspace)) std::abort();

  if (!core::workspace::store_workspace_sections(*library, loaded->workspace)) std::abort();
  const std::vector<DamagedRecord> after = damaged(*library);
  for (const DamagedRecord& record : loaded->damaged) {
    if (!replaced_by(loaded->workspace, record) && !named(after, record)) std::abort();
  }

  for (const DamagedRecord& record : after) {
    if (!core::workspace::discard_damaged_record(*library, record.section, record.id)) std::abort();
  }
  if (!damaged(*library).empty()) std::abort();
  return 0;
}
