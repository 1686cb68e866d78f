#include "app/segmentation/saved_results.h"

#include <algorithm>

#include "core/library/study_library.h"
#include "core/library/workspace_rows.h"
#include "core/segmentation/label_overlay.h"
#include "core/segmentation/mesh_reply.h"
#include "protocol/text/unsigned_decimal.h"
#include "protocol/text/white_space.h"

namespace lumivane::app {

namespace {

namespace seg = core::segmentation;
using Volume = LabelVolumeCache::Volume;

constexpr std::string_view kMissingParameter = "Missing parameter.";
constexpr std::string_view kUnknownSeries = "Unknown series.";
constexpr std::string_view kUnreadableSegmentation = "The saved segmentation could not be read.";
// What a surfaces reply may hold while it is made: its meshes, then the reply written
// from them, each within the reply's bound.
constexpr std::uint64_t kSurfacesAnswerBytes = 2 * seg::kMaxMeshReplyBytes;

std::optional<std::uint8_t> label_byte(std::string_view text) {
  const auto value = text::parse_unsigned_decimal(text, 255);
  if (!value) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

// Calls `piece` with each part of `value` between commas.
template <class Piece>
void for_each_between(std::string_view value, char separator, Piece piece) {
  for (;;) {
    const std::size_t at = value.find(separator);
    piece(value.substr(0, at));
    if (at == std::string_view::npos) return;
    value.remove_prefix(at + 1);
  }
}

// The saved segmentations that read; `unreadable`, when given, receives the ids of the
// rows that do not (each costs only itself).
std::expected<std::vector<::lumivane::workspace::Segmentation>, std::string> saved_segmentations(
    core::library::StudyLibrary& library, std::vector<std::string>* unreadable = nullptr) {
  auto read = core::library::read_workspace_section(library, "segmentations");
  if (!read) return std::unexpected(std::move(read.error().message));
  if (unreadable) {
    for (core::library::UnreadableRow& row : read->unreadable) unreadable->push_back(std::move(row.id));
  }
  std::vector<json::Value> bodies;
  bodies.reserve(read->items.size());
  for (core::library::SectionItem& item : read->items) bodies.push_back(std::move(item.body));
  return ::lumivane::workspace::read_segmentation_rows(bodies);
}

// Holds the decode budget's bytes for a label volume's voxels once its file's header
// has told how many, before they are inflated: one larger than the budget is refused
// as too large to read.
seg::LabelVoxelsCheck hold_voxels_in(core::runtime::MemoryBudget& budget,
                                     core::runtime::MemoryReservation& held) {
  return [&budget, &held](std::uint64_t voxels) -> std::expected<void, core::Failure> {
    auto reserved = budget.reserve(voxels);
    if (!reserved) {
      return std::unexpected(
          core::Failure{core::FailureKind::too_large, std::string(seg::kLabelsTooLarge)});
    }
    held = std::move(*reserved);
    return {};
  };
}

// The same, for a request that already holds `answer` in the budget for its reply: the
// voxels are waited for together with it (holding nothing meanwhile), then passed to the
// volume, which outlives the request in the cache.
seg::LabelVoxelsCheck hold_voxels_beside(core::runtime::MemoryReservation& answer,
                                         core::runtime::MemoryReservation& held) {
  return [&answer, &held](std::uint64_t voxels) -> std::expected<void, core::Failure> {
    if (!answer.grow_to(answer.bytes() + voxels)) {
      return std::unexpected(
          core::Failure{core::FailureKind::too_large, std::string(seg::kLabelsTooLarge)});
    }
    held = answer.split(voxels);
    return {};
  };
}

// The saved record's label volume, from the cache or decoded and cached; beside
// `answer`, when given (hold_voxels_beside).
std::expected<Volume, std::string> label_volume_of(
    AppState& state, const std::string& source,
    core::runtime::MemoryReservation* answer = nullptr) {
  LabelVolumeCache& cache = *state.label_volumes;
  if (auto cached = cache.find(source)) return cached;
  core::runtime::MemoryBudget& budget = *state.decode_budget;
  core::runtime::MemoryReservation held;
  const seg::LabelVoxelsCheck hold =
      answer != nullptr ? hold_voxels_beside(*answer, held) : hold_voxels_in(budget, held);
  // The record's labels and names, taken out so that the other records go before the
  // decode.
  std::optional<std::pair<std::string, std::vector<std::string>>> found;
  {
    std::vector<std::string> unreadable;
    auto segmentations = saved_segmentations(*state.library, &unreadable);
    if (!segmentations) return std::unexpected(std::move(segmentations.error()));
    // The reader's own text would point into the row, which the user cannot act on.
    if (std::ranges::find(unreadable, source) != unreadable.end())
      return std::unexpected(std::string(kUnreadableSegmentation));
    for (auto& saved : *segmentations) {
      if (saved.id != source) continue;
      std::vector<std::string> names;
      for (const auto& structure : saved.structures) names.push_back(structure.id);
      found.emplace(std::move(saved.labels), std::move(names));
      break;
    }
  }
  if (!found) {
    auto screens = core::library::load_orvex_screens(*state.library);
    if (!screens) return std::unexpected(std::move(screens.error().message));
    for (auto& screen : *screens) {
      if (screen.id != source) continue;
      found.emplace(std::move(screen.labels), std::vector<std::string>{});
      break;
    }
  }
  if (!found) return std::unexpected(std::string("This segmentation is no longer saved."));
  auto decoded = seg::decode_stored_labels(found->first, std::move(found->second), hold);
  found.reset();
  if (!decoded) return std::unexpected(std::move(decoded.error().message));
  auto volume = std::make_shared<const HeldLabelVolume>(std::move(*decoded), std::move(held));
  cache.insert(source, volume, budget);
  return volume;
}

// The volume, and the budget's bytes for a surfaces reply beside it. Every large answer
// in flight holds its share of the decode budget, so that they stay within it together.
// Neither is waited for while the other is held: a request never waits on another that
// waits on it.
std::expected<std::pair<Volume, core::runtime::MemoryReservation>, std::string>
volume_with_surfaces_room(AppState& state, const std::string& source) {
  core::runtime::MemoryBudget& budget = *state.decode_budget;
  if (auto cached = state.label_volumes->find(source)) {
    if (auto room = budget.try_reserve(kSurfacesAnswerBytes))
      return std::pair{std::move(cached), std::move(*room)};
  }
  auto room = budget.reserve(kSurfacesAnswerBytes);
  if (!room) return std::unexpected(std::string(seg::kSurfacesTooLarge));
  auto volume = label_volume_of(state, source, &*room);
  if (!volume) return std::unexpected(std::move(volume.error()));
  return std::pair{std::move(*volume), std::move(*room)};
}

std::expected<std::vector<std::uint8_t>, std::string> serve_overlay(AppState& state,
                                                                    const seg::LabelVolume& volume,
                                                                    const text::QueryPairs& query,
                                                                    std::string_view series_id) {
  const auto series = core::library::find_series(*state.library, series_id);
  if (!series) return std::unexpected(std::string(kUnknownSeries));
  const auto index =
      text::parse_unsigned_decimal(text::query_value(query, "index").value_or(""), UINT64_MAX);
  if (!index) return std::unexpected(std::string(kMissingParameter));
  // The overlay belongs to the instance: every frame of a multi-frame image shares it.
  const ::lumivane::dicom::Instance* image = nullptr;
  std::uint64_t total = 0;
  for (const auto& instance : series->instances) {
    if (*index >= total && *index - total < instance.frames) {
      image = &instance;
      break;
    }
    total += instance.frames;
  }
  if (image == nullptr) return std::unexpected(std::string("Unknown image."));
  // Refused as the file's surfaces are: one file has one answer.
  if (auto fits = seg::check_geometry_fits_floats(volume.grid); !fits)
    return std::unexpected(std::move(fits.error().message));
  const std::vector<std::uint8_t> labels =
      read_overlay_labels(text::query_value(query, "labels").value_or(""));
  return seg::encode_overlay_reply(image->rows, image->columns,
                                   seg::render_segmentation_overlay(volume, *image, labels));
}

}  // namespace

std::vector<seg::SurfaceRequest> read_surface_requests(std::string_view value) {
  std::vector<seg::SurfaceRequest> out;
  for_each_between(value, ',', [&out](std::string_view piece) {
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) return;
    const auto label = label_byte(text::trim_white_space(piece.substr(0, colon)));
    if (!label) return;
    std::vector<std::uint8_t> colour;
    for_each_between(piece.substr(colon + 1), '.', [&colour](std::string_view part) {
      if (const auto part_value = label_byte(part)) colour.push_back(*part_value);
    });
    if (colour.size() < 3) return;
    out.push_back({*label, colour[0], colour[1], colour[2]});
  });
  return out;
}

std::vector<std::uint8_t> read_overlay_labels(std::string_view value) {
  std::vector<std::uint8_t> out;
  for_each_between(value, ',', [&out](std::string_view piece) {
    if (const auto label = label_byte(text::trim_white_space(piece))) out.push_back(*label);
  });
  return out;
}

std::expected<services::SavedAnalyses, std::string> anatomy_saved(AppState& state) {
  auto segmentations = saved_segmentations(*state.library);
  if (!segmentations) return std::unexpected(std::move(segmentations.error()));
  auto screens = core::library::load_orvex_screens(*state.library);
  if (!screens) return std::unexpected(std::move(screens.error().message));
  return services::SavedAnalyses{std::move(*segmentations), std::move(*screens)};
}

std::expected<core::files::ByteBuffer, std::string> serve_anatomy_resource(
    AppState& state, const text::QueryPairs& query, core::runtime::MemoryReservation* held) {
  const auto source = text::query_value(query, "source");
  if (!source) return std::unexpected(std::string(kMissingParameter));
  if (const auto surfaces = text::query_value(query, "surfaces")) {
    auto found = volume_with_surfaces_room(state, std::string(*source));
    if (!found) return std::unexpected(std::move(found.error()));
    auto& [volume, room] = *found;
    const std::vector<seg::SurfaceRequest> requests = read_surface_requests(*surfaces);
    auto reply = seg::write_structure_surfaces(volume->volume, requests);
    if (!reply) return std::unexpected(std::move(reply.error().message));
    if (held != nullptr) *held = std::move(room);
    return std::move(*reply);
  }
  auto volume = label_volume_of(state, std::string(*source));
  if (!volume) return std::unexpected(std::move(volume.error()));
  const seg::LabelVolume& labels = (*volume)->volume;
  if (const auto series = text::query_value(query, "series")) {
    auto overlay = serve_overlay(state, labels, query, *series);
    if (!overlay) return std::unexpected(std::move(overlay.error()));
    return core::files::ByteBuffer::copy_of(*overlay);
  }
  return std::unexpected(std::string(kUnknownSeries));
}

}  // namespace lumivane::app
