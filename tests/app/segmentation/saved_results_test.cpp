#include "app/segmentation/saved_results.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/scheme/scheme_router.h"
#include "core/files/little_endian.h"
#include "core/library/workspace_rows.h"
#include "core/runtime/memory_budget.h"
#include "core/segmentation/grid.h"
#include "core/segmentation/mesh_reply.h"
#include "core/workspace/workspace_archive.h"
#include "core/workspace/workspace_restore.h"
#include "core/workspace/workspace_store.h"
#include "protocol/text/base64.h"
#include "tests/app/segmentation/series_app.h"
#include "tests/support/gzip.h"

namespace lumivane::app {
namespace {

namespace seg = core::segmentation;

TEST(AnatomyRouteLists, SurfacesAndLabelsLeaveOutWhatDoesNotRead) {
  using R = seg::SurfaceRequest;
  const struct {
    std::string value;
    std::vector<R> expected;
  } surfaces[] = {
      {"5:255.0.0,bad,6:0.255.0.9", {{5, 255, 0, 0}, {6, 0, 255, 0}}},
      {"5: 255.0.0", {}},
      {" 5 :255.0.0", {{5, 255, 0, 0}}},
      {"+7:1.x.2.+3", {{7, 1, 2, 3}}},
      {"256:1.2.3,7:1.2,:1.2.3", {}},
      {"", {}},
  };
  for (const auto& c : surfaces) EXPECT_EQ(read_surface_requests(c.value), c.expected) << c.value;
  EXPECT_EQ(read_overlay_labels(" 1, +2,x,256,-3,2"), (std::vector<std::uint8_t>{1, 2, 2}));
}

// One saved segmentation of the test series: a sphere of 20 mm about (3, 8, 55) as
// "liver" (label 1) on a 3 mm grid, and a block as "spleen" (label 2).
class AnatomyRoute : public ::testing::Test {
 protected:
  AnatomyRoute() : series_id_(testing::add_ct_series(app_, 40)) {
    series_ = *core::library::find_series(*app_.state().library, series_id_);
    auto grid = seg::build_segmentation_grid(series_, {3, 3, 3});
    EXPECT_TRUE(grid);
    std::vector<std::uint8_t> labels(grid->voxels(), 0);
    for (std::uint64_t k = 0; k < grid->nz; ++k)
      for (std::uint64_t j = 0; j < grid->ny; ++j)
        for (std::uint64_t i = 0; i < grid->nx; ++i) {
          const auto p = seg::grid_transform_point(
              grid->affine,
              {static_cast<double>(i), static_cast<double>(j), static_cast<double>(k)});
          std::uint8_t& v = labels[(k * grid->ny + j) * grid->nx + i];
          if (std::hypot(p[0] - 3, p[1] - 8, p[2] - 55) <= 20) v = 1;
          if (i < 3 && j < 3 && k < 3) v = 2;
        }
    auto file = seg::write_nifti_volume(*grid, std::span<const std::uint8_t>(labels));
    EXPECT_TRUE(file);
    labels_ = text::encode_base64(*file);
    save("seg-1");
  }

  // Saves the labels as segmentation `id` of `series` (the test series unless named).
  void save(const std::string& id, const std::string& series = {}) {
    workspace::Segmentation record;
    record.id = id;
    record.seriesId = series.empty() ? series_id_ : series;
    record.studyUID = core::library::find_series(*app_.state().library, record.seriesId)
                          ->instances.front()
                          .studyUID;
    record.labels = labels_;
    record.structures.resize(2);
    record.structures[0].id = "liver";
    record.structures[1].id = "spleen";
    ASSERT_TRUE(core::workspace::save_segmentation_item(*app_.state().library, record));
  }

  // The voxels of the saved labels, as their decode holds them in the budget.
  std::uint64_t label_voxels() {
    auto volume = seg::decode_stored_labels(labels_, {});
    return volume ? volume->labels.size() : 0;
  }
  // Asks `query` under a decode budget of `capacity` bytes: refused with `text`, and
  // nothing held.
  void expect_refused_within(std::uint64_t capacity, const std::string& query,
                             std::string_view text) {
    core::runtime::MemoryBudget budget("Decoding this image", capacity);
    app_.state().set_decode_budget(budget);
    const SchemeResponse refused = get(query);
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(text_of(refused), text);
    EXPECT_EQ(budget.held(), 0u);
    app_.state().set_decode_budget(core::runtime::decode_budget());
  }
  SchemeResponse get(const std::string& query) {
    return route_scheme_request(app_.state(), "/anatomy", query);
  }
  std::string text_of(const SchemeResponse& r) {
    return std::string(reinterpret_cast<const char*>(r.body.data()), r.body.size());
  }
  // The overlay of image `index` (0-based) of `series` (the test series unless named) for
  // `labels`: its header and labelled pixels.
  std::tuple<std::uint32_t, std::uint32_t, std::size_t> overlay(const std::string& source,
                                                                int index,
                                                                const std::string& labels,
                                                                const std::string& series = {}) {
    const SchemeResponse r =
        get("source=" + source + "&series=" + (series.empty() ? series_id_ : series) +
            "&index=" + std::to_string(index) + "&labels=" + labels);
    EXPECT_EQ(r.status, 200) << text_of(r);
    EXPECT_EQ(r.content_type, "application/octet-stream");
    if (r.body.size() < 8) return {0, 0, 0};
    const std::uint32_t rows = core::files::get_u32(r.body.data());
    const std::uint32_t columns = core::files::get_u32(r.body.data() + 4);
    EXPECT_EQ(r.body.size(), 8u + std::size_t{rows} * columns);
    std::size_t set = 0;
    for (std::size_t i = 8; i < r.body.size(); ++i) set += r.body.data()[i] != 0;
    return {rows, columns, set};
  }

  testing::TestApp app_;
  std::string series_id_;
  ::lumivane::dicom::SeriesSummary series_;
  std::string labels_;
};

TEST_F(AnatomyRoute, OverlaysFollowTheImages) {
  // Image 19 (index 18, z = 55) cuts the sphere through its centre: a disc of 20 mm in
  // 0.7 mm pixels.
  const auto [rows, columns, set] = overlay("seg-1", 18, "1");
  EXPECT_EQ(std::pair(rows, columns), std::pair(96u, 96u));
  const double disc = 3.14159265 * 20 * 20 / (0.7 * 0.7);
  EXPECT_NEAR(static_cast<double>(set), disc, 0.1 * disc);
  EXPECT_EQ(std::get<2>(overlay("seg-1", 0, "2")), std::get<2>(overlay("seg-1", 0, "+2, 2")));
  // Nothing requested, or nothing of it on this image: the eight zero bytes.
  EXPECT_EQ(overlay("seg-1", 18, ""), std::tuple(0u, 0u, 0u));
  EXPECT_EQ(overlay("seg-1", 0, "1,7"), std::tuple(0u, 0u, 0u));
  const SchemeResponse without_labels = get("source=seg-1&series=" + series_id_ + "&index=%2B18");
  EXPECT_EQ(without_labels.body.size(), 8u);
}

TEST_F(AnatomyRoute, MeshesInRequestOrder) {
  const SchemeResponse r = get("source=seg-1&surfaces=1:255.0.0,9:1.1.1,1:0.0.255");
  ASSERT_EQ(r.status, 200) << text_of(r);
  ASSERT_GE(r.body.size(), 16u);
  EXPECT_EQ(core::files::get_u32(r.body.data()), 2u);
  EXPECT_EQ(r.body.data()[4], 1);
  EXPECT_EQ(r.body.data()[5], 255);
  const SchemeResponse none = get("source=seg-1&surfaces=");
  EXPECT_EQ(std::vector<std::uint8_t>(none.body.data(), none.body.data() + none.body.size()),
            (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST_F(AnatomyRoute, Refusals) {
  const std::string series = "&series=" + series_id_;
  const struct {
    std::string query;
    std::string text;
  } cases[] = {
      {"", "Missing parameter."},
      {"series=x&index=0", "Missing parameter."},
      {"source=gone&surfaces=1:1.1.1", "This segmentation is no longer saved."},
      {"source=seg-1", "Unknown series."},
      {"source=seg-1&series=nope&index=0", "Unknown series."},
      {"source=seg-1" + series, "Missing parameter."},
      {"source=seg-1" + series + "&index=", "Missing parameter."},
      {"source=seg-1" + series + "&index=%2B", "Missing parameter."},
      {"source=seg-1" + series + "&index=+3", "Missing parameter."},  // "+" reads as a space
      {"source=seg-1" + series + "&index=%203", "Missing parameter."},
      {"source=seg-1" + series + "&index=-1", "Missing parameter."},
      {"source=seg-1" + series + "&index=99999999999999999999", "Missing parameter."},
      {"source=seg-1" + series + "&index=40", "Unknown image."},
  };
  for (const auto& c : cases) {
    const SchemeResponse r = get(c.query);
    EXPECT_EQ(r.status, 422) << c.query;
    EXPECT_EQ(r.content_type, kTextContentType);
    EXPECT_EQ(text_of(r), c.text) << c.query;
  }
  EXPECT_EQ(get("source=seg-1" + series + "&index=39").status, 200);
  EXPECT_EQ(get("source=seg-1" + series + "&index=%2B39").status, 200);
}

// A series of one image of 40 frames: each frame is that image, so each gives its overlay
// (the image lies where the test series' first image does), and the index past the last
// frame is refused.
TEST_F(AnatomyRoute, EveryFrameOfOneImageGivesThatImagesOverlay) {
  const std::string frames = testing::add_ct_series(app_, 40, testing::SliceFiles::frames);
  ASSERT_EQ(core::library::find_series(*app_.state().library, frames)->instances.size(), 1u);
  save("seg-frames", frames);
  const auto first_image = overlay("seg-1", 0, "2");
  ASSERT_GT(std::get<2>(first_image), 0u);
  for (int index : {0, 1, 20, 39})
    EXPECT_EQ(overlay("seg-frames", index, "2", frames), first_image) << index;
  const SchemeResponse past = get("source=seg-frames&series=" + frames + "&index=40&labels=2");
  EXPECT_EQ(past.status, 422);
  EXPECT_EQ(text_of(past), "Unknown image.");
}

// The four most recently used volumes stay: a deleted record is still served while its
// volume is cached, and not once four others have been used after it.
TEST_F(AnatomyRoute, TheCacheKeepsTheFourLatestUsedVolumes) {
  for (const char* id : {"seg-2", "seg-3", "seg-4", "seg-5"}) save(id);
  for (const char* id : {"seg-1", "seg-2", "seg-3", "seg-4"}) overlay(id, 18, "1");
  for (const char* id : {"seg-1", "seg-2"})
    ASSERT_TRUE(core::library::delete_workspace_item(*app_.state().library, "segmentations", id));
  EXPECT_GT(std::get<2>(overlay("seg-1", 18, "1")), 0u) << "still cached, and used last";
  overlay("seg-5", 18, "1");  // pushes seg-2 out, the least recently used
  EXPECT_EQ(text_of(get("source=seg-2&surfaces=1:1.1.1")), "This segmentation is no longer saved.");
  EXPECT_GT(std::get<2>(overlay("seg-1", 18, "1")), 0u);
  EXPECT_EQ(app_.state().label_volumes->ids(),
            (std::vector<std::string>{"seg-3", "seg-4", "seg-5", "seg-1"}));
}

// The cached volumes are counted in the decode budget with the decodes: a decode that
// does not fit beside them waits for the least recently used to leave, and one larger
// than the whole budget is refused before its voxels are inflated.
TEST_F(AnatomyRoute, CachedVolumesAndDecodesShareTheDecodeBudget) {
  const std::uint64_t voxels = label_voxels();
  ASSERT_GT(voxels, 0u);
  core::runtime::MemoryBudget budget("Decoding this image", voxels * 3 / 2);
  app_.state().set_decode_budget(budget);
  save("seg-2");
  overlay("seg-1", 18, "1");
  EXPECT_EQ(budget.held(), voxels);
  overlay("seg-2", 18, "1");
  EXPECT_EQ(app_.state().label_volumes->ids(), (std::vector<std::string>{"seg-2"}));
  EXPECT_EQ(budget.held(), voxels);

  save("seg-3");
  expect_refused_within(voxels - 1, "source=seg-3&series=" + series_id_ + "&index=18&labels=1",
                        "The segmentation is too large to read.");
  // So is a mesh answer's, when the room for its bound leaves too little for the voxels.
  expect_refused_within(2 * seg::kMaxMeshReplyBytes + voxels - 1, "source=seg-3&surfaces=1:1.1.1",
                        "The segmentation is too large to read.");
}

// A label asked again gets its own block in its own colour, copied from the first rather
// than built again; a reply past its bound (2,000 spheres) is refused with a sentence.
TEST_F(AnatomyRoute, RepeatedSurfacesAreBuiltOnceAndTheReplyIsBounded) {
  const SchemeResponse r = get("source=seg-1&surfaces=1:255.0.0,2:0.0.9,1:0.0.255");
  ASSERT_EQ(r.status, 200) << text_of(r);
  auto volume = seg::decode_stored_labels(labels_, {});
  ASSERT_TRUE(volume);
  const seg::SurfaceRequest asked[] = {{1, 255, 0, 0}, {2, 0, 0, 9}, {1, 0, 0, 255}};
  const auto expected = seg::encode_mesh_reply(*seg::build_structure_surfaces(*volume, asked));
  EXPECT_EQ(std::vector<std::uint8_t>(r.body.begin(), r.body.end()), expected);
  std::string many = "source=seg-1&surfaces=1:1.2.3";
  for (int i = 1; i < 2000; ++i) many += ",1:1.2.3";
  const SchemeResponse refused = get(many);
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(text_of(refused), "These 3D surfaces are too large to show at once.");
}

// Mesh answers share the decode budget with the other large answers in flight: one
// waits while they hold the room its bound needs, each holds its body's share until the
// page has it, and one whose bound the whole budget cannot hold is refused.
TEST_F(AnatomyRoute, MeshAnswersTakeTheirRoomInTheSharedBudget) {
  const std::uint64_t voxels = label_voxels();
  ASSERT_GT(voxels, 0u);
  constexpr std::uint64_t kBound = 2 * seg::kMaxMeshReplyBytes;  // its meshes and its reply
  core::runtime::MemoryBudget budget("Decoding this image", kBound + 2 * voxels + (4 << 20));
  app_.state().set_decode_budget(budget);
  {
    const SchemeResponse first = get("source=seg-1&surfaces=1:1.1.1");
    ASSERT_EQ(first.status, 200) << text_of(first);
    EXPECT_EQ(first.held.bytes(), first.body.size());
    EXPECT_EQ(budget.held(), voxels + first.body.size());  // the cached volume and the body

    auto others = budget.reserve(budget.capacity() - budget.held() - kBound + 1);
    ASSERT_TRUE(others);
    std::optional<SchemeResponse> second;
    std::jthread asker([&] { second = get("source=seg-1&surfaces=1:1.1.1"); });
    while (budget.waiting() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(second);
    others->release();
    asker.join();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200) << text_of(*second);
    EXPECT_EQ(second->body, first.body);
  }
  EXPECT_EQ(budget.held(), voxels);  // the answers gone, the volume cached again

  app_.state().set_decode_budget(core::runtime::decode_budget());
  expect_refused_within(kBound - 1, "source=seg-1&surfaces=1:1.1.1",
                        "These 3D surfaces are too large to show at once.");
}

// Label files with the saved record's sizes and another geometry in their srow rows (the
// quaternion of the first when its sform_code is below 0): a geometry past 32-bit floats
// is refused, and every mesh served from one within them is finite.
TEST_F(AnatomyRoute, NoServedMeshHoldsAValueThatIsNotFinite) {
  auto file = seg::decode_stored_labels(labels_, {});
  ASSERT_TRUE(file);
  const auto save_with = [&](const std::string& id, const seg::GridAffine& affine,
                             std::int16_t sform_code, float quatern_b) {
    auto bytes = *seg::write_nifti_volume({affine, file->grid.nx, file->grid.ny, file->grid.nz},
                                          std::span<const std::uint8_t>(file->labels));
    std::vector<std::uint8_t> raw = lumivane::testing::gunzip(bytes);
    std::memcpy(raw.data() + 254, &sform_code, 2);
    std::memcpy(raw.data() + 256, &quatern_b, 4);
    labels_ = text::encode_base64(raw);
    save(id);
  };
  const double huge = 1e36;
  save_with("quaternion", file->grid.affine, -1286, -6.5e35f);
  save_with("huge steps", {{{huge, 0, 0, 0}, {0, huge, 0, 0}, {0, 0, huge, 0}}}, 1, 0);
  save_with("past floats", {{{1e38, 0, 0, 0}, {0, 1e38, 0, 0}, {0, 0, 1e38, 0}}}, 1, 0);
  // One answer for one file: its overlays are refused with its surfaces.
  for (const char* id : {"quaternion", "past floats"}) {
    for (const std::string& asked :
         {std::string("&surfaces=1:1.1.1"), "&series=" + series_id_ + "&index=18&labels=1"}) {
      const SchemeResponse refused = get(std::string("source=") + id + asked);
      EXPECT_EQ(refused.status, 422) << id << asked;
      EXPECT_EQ(text_of(refused), "The segmentation has an unsupported data type.") << id << asked;
    }
  }
  // One within them is served (here with nothing on the image).
  EXPECT_EQ(overlay("huge steps", 18, "1"), std::tuple(0u, 0u, 0u));
  const SchemeResponse served = get("source=huge%20steps&surfaces=1:1.1.1,2:2.2.2");
  ASSERT_EQ(served.status, 200) << text_of(served);
  const std::uint8_t* at = served.body.data();
  const std::uint32_t meshes = core::files::get_u32(at);
  EXPECT_EQ(meshes, 2u);
  at += 4;
  for (std::uint32_t m = 0; m < meshes; ++m) {
    const std::uint32_t vertices = core::files::get_u32(at + 4);
    const std::uint32_t indices = core::files::get_u32(at + 8);
    at += 12;
    for (std::uint32_t i = 0; i < 6 * vertices; ++i, at += 4) {
      ASSERT_TRUE(std::isfinite(std::bit_cast<float>(core::files::get_u32(at)))) << m << " " << i;
    }
    at += 4 * std::size_t{indices};
  }
  EXPECT_EQ(at, served.body.data() + served.body.size());
}

// Saved results come back by a restored backup too, and keep the same bounds there: a
// record whose label file declares 1024 × 1024 × 1000 voxels (its header alone, a
// complete gzip stream) is refused as short, holding none, while the sphere is served.
TEST_F(AnatomyRoute, ARestoredBackupKeepsTheSameBounds) {
  auto header = lumivane::testing::gunzip(*seg::write_nifti_volume(
      {{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, 1, 1, 1},
      std::span<const std::uint8_t>(std::vector<std::uint8_t>(1, 0))));
  const std::int16_t sides[3] = {1024, 1024, 1000};
  std::memcpy(header.data() + 42, sides, sizeof sides);
  header.resize(352);
  labels_ = text::encode_base64(lumivane::testing::gzip(header));
  save("huge");

  const auto backup = app_.dir() / "backup.zip";
  ASSERT_TRUE(core::workspace::backup_workspace_archive(*app_.state().library, {}, backup,
                                                        std::nullopt));
  testing::TestApp restored;
  std::mutex writes;
  const auto result =
      core::workspace::restore_workspace_archive(*restored.state().library, backup, writes);
  ASSERT_TRUE(result) << result.error();
  const SchemeResponse huge =
      route_scheme_request(restored.state(), "/anatomy", "source=huge&surfaces=1:1.1.1");
  EXPECT_EQ(huge.status, 422);
  EXPECT_EQ(text_of(huge), "The segmentation has an unsupported data type.");
  EXPECT_EQ(restored.state().decode_budget->held(), 0u);
  const SchemeResponse sphere =
      route_scheme_request(restored.state(), "/anatomy", "source=seg-1&surfaces=1:1.1.1");
  EXPECT_EQ(sphere.status, 200) << text_of(sphere);
}

TEST_F(AnatomyRoute, AScreeningServesItsLabelsToo) {
  services::OrvexScreen screen{
      "screen-1", series_.instances.front().studyUID, series_id_, "src", "m",
      1,          "2024-01-01T00:00:00.000Z",         labels_,    {},    {}};
  ASSERT_TRUE(core::workspace::save_orvex_screen_item(*app_.state().library, screen));
  EXPECT_EQ(overlay("screen-1", 18, "1"), overlay("seg-1", 18, "1"));
  const CommandReply listed = app_.call("anatomy_saved");
  ASSERT_TRUE(listed.ok) << testing::rejection(listed);
  const json::Value all = testing::json_of(listed.json);
  EXPECT_EQ(all.as_object().find("segmentations")->as_array().size(), 1u);
  EXPECT_EQ(all.as_object().find("orvexScreens")->as_array().size(), 1u);
}

// A saved row cut short (a faulty disk, another program) costs only itself: the list
// holds the others and the series' screening, the others' routes answer, and its own
// route says that it cannot be read, not where the reader stopped in the row.
TEST_F(AnatomyRoute, ASavedRowCutShortIsSaidUnreadable) {
  save("seg-2");
  services::OrvexScreen screen{
      "screen-1", series_.instances.front().studyUID, series_id_, "src", "m",
      1,          "2024-01-01T00:00:00.000Z",         labels_,    {},    {}};
  ASSERT_TRUE(core::workspace::save_orvex_screen_item(*app_.state().library, screen));
  ASSERT_TRUE(app_.state().library->lock_connection()->execute(
      "UPDATE workspace_items SET body = substr(body, 1, length(body) / 2) "
      "WHERE section = 'segmentations' AND id = 'seg-1'"));
  const CommandReply listed = app_.call("anatomy_saved");
  ASSERT_TRUE(listed.ok) << testing::rejection(listed);
  const json::Value all = testing::json_of(listed.json);
  const json::Array& segmentations = all.as_object().find("segmentations")->as_array();
  ASSERT_EQ(segmentations.size(), 1u);
  EXPECT_EQ(segmentations[0].as_object().find("id")->as_string(), "seg-2");
  EXPECT_EQ(all.as_object().find("orvexScreens")->as_array().size(), 1u);
  const SchemeResponse route =
      route_scheme_request(app_.state(), "/anatomy", "source=seg-1&surfaces=1:1.1.1");
  EXPECT_EQ(route.status, 422);
  EXPECT_EQ(text_of(route), "The saved segmentation could not be read.");
  EXPECT_EQ(get("source=seg-2&surfaces=1:1.1.1").status, 200);
  EXPECT_EQ(get("source=screen-1&surfaces=1:1.1.1").status, 200);
}

// Every saved record has an id (and the rest a workspace archive holds it to), so that a
// backup never meets one it would refuse.
TEST_F(AnatomyRoute, SavesRefuseRecordsABackupWouldRefuse) {
  workspace::Segmentation no_id;
  no_id.studyUID = "1.2";
  no_id.seriesId = series_id_;
  const auto refused = core::workspace::save_segmentation_item(*app_.state().library, no_id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, core::FailureKind::invalid_data);
  services::OrvexScreen screen{"", "1.2", series_id_, "", "", 0, "", "QUJD", {}, {}};
  EXPECT_FALSE(core::workspace::save_orvex_screen_item(*app_.state().library, screen));
  screen.id = std::string(101, 'i');
  EXPECT_FALSE(core::workspace::save_orvex_screen_item(*app_.state().library, screen));
  EXPECT_EQ(core::workspace::list_segmentation_items(*app_.state().library)->size(), 1u);
  EXPECT_TRUE(core::library::load_orvex_screens(*app_.state().library)->empty());
}

}  // namespace
}  // namespace lumivane::app
