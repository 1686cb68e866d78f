/*
 * Checks two things: measurements taken from a label volume, and the HTTP client that posts a scan
 * to a segmentation service. The measurement tests paint small blocks of voxels whose volume,
 * extent and densities can be worked out by hand. The client tests share a fixture that runs a
 * loopback server: a test sets the reply, status or delay, sends a request, then compares the
 * returned value or error message, and often the server's record of what arrived. The server
 * handles requests on threads of its own, so that record is kept under a mutex and the cancel flag
 * is atomic.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/net/policy.h"
#include "core/segmentation/measurements.h"
#include "core/segmentation/service_client.h"
#include "tests/core/net/test_servers.h"

namespace lumivane::core::segmentation {
namespace {

using ::lumivane::dicom::Instance;
using ::lumivane::dicom::SeriesSummary;

// `count` axial images `step` mm apart starting at z = 0.
SeriesSummary axial_images(int count, double step) {
  SeriesSummary series;
  for (int k = 0; k < count; ++k) {
    Instance image;
    // Rows run along +x and columns along +y, so the images stack along +z. With `step` equal to
    // the voxel size, image k lies exactly on the centre of voxel slice k.
    image.orientation = {1, 0, 0, 0, 1, 0};
    image.position = {0, 0, step * k};
    series.instances.push_back(image);
  }
  return series;
}

// A 10 × 10 × 20 label volume of `mm` isotropic voxels at the origin.
LabelVolume labels_of(double mm, std::vector<std::string> names) {
  LabelVolume v;
  // The affine maps index (i, j, k) to (mm · i, mm · j, mm · k), so voxel 0 has its centre, not
  // its corner, at the origin. The three sizes must agree with the factors of 10 in voxel().
  v.grid = {GridAffine{{{mm, 0, 0, 0}, {0, mm, 0, 0}, {0, 0, mm, 0}}}, 10, 10, 20};
  v.labels.assign(v.grid.voxels(), 0);
  v.structures = std::move(names);
  return v;
}

// Index into `labels` with i running fastest, then j, then k: voxel(8, 8, 8) is (80 + 8) · 10 + 8
// = 888.
std::size_t voxel(std::size_t i, std::size_t j, std::size_t k) {
  return (k * 10 + j) * 10 + i;
}

TEST(StructureMeasurements, FoundSizedAndPlaced) {
  LabelVolume v = labels_of(3, {"liver", "spleen", "aorta"});
  // One density per label voxel, in the same order. A different length counts as having no
  // densities, as the end of the test checks.
  std::vector<std::int16_t> hu(v.labels.size(), 0);
  // liver: a 3 × 3 × 7 block inside the grid at k = 4..10, so one core column of 5.
  for (std::size_t k = 4; k <= 10; ++k)
    for (std::size_t j = 3; j <= 5; ++j)
      for (std::size_t i = 3; i <= 5; ++i) {
        v.labels[voxel(i, j, k)] = 1;
        hu[voxel(i, j, k)] = 50;
      }
  // Overwrites the core, the voxels left when one layer is peeled off the block: i = j = 4, k =
  // 5..9. The values sit on the edges of the fat range: -190, -190 and -30 count and -29 twice
  // does not, which gives 3 of 5, or 60 %.
  for (std::size_t k = 5; k <= 9; ++k) hu[voxel(4, 4, k)] = k <= 6 ? -190 : (k == 7 ? -30 : -29);
  v.labels[voxel(0, 7, 7)] = 2;  // spleen: one voxel on a face
  v.labels[voxel(8, 8, 8)] = 9;  // past the names: ignored
  const auto m = measure_structures(v, axial_images(40, 3), std::span<const std::int16_t>(hu));
  // One result for each name, in name order, so label n is reported at m[n - 1] even when no voxel
  // carries it.
  ASSERT_EQ(m.size(), 3u);

  EXPECT_TRUE(m[0].found);
  EXPECT_EQ(m[0].voxels, 63);
  EXPECT_EQ(m[0].volumeMl, 1.7);  // 63 · 27 mm³ = 1.701 mL
  // Extents count whole voxels, not the distance between centres: 3 · 3 = 9 mm across and 7 · 3 =
  // 21 mm along z.
  EXPECT_EQ(m[0].extentMm, (workspace::Point3{9, 9, 21}));
  // Centres on images 4..10 (0-based): images 5 to 11. Image 12 lies half a voxel from the
  // last labelled one, where its overlay's weight is a half, not more.
  EXPECT_EQ(m[0].firstImage, 5);
  EXPECT_EQ(m[0].lastImage, 11);
  // All seven slices hold nine voxels, so this also pins the tie: the first of the equal images
  // wins.
  EXPECT_EQ(m[0].largestImage, 5);
  EXPECT_FALSE(m[0].truncated);
  EXPECT_EQ(m[0].coreHu, std::optional<double>(-94));  // (2 · -190 - 30 - 2 · 29) / 5 rounded
  EXPECT_EQ(m[0].coreFatPercent, std::optional<double>(60));
  EXPECT_EQ(m[0].meanHu, std::optional<double>(39));  // (58 · 50 - 468) / 63

  EXPECT_TRUE(m[1].truncated);
  // An outer value holding an empty optional. It must stay distinct from the plain nullopt
  // expected below, which means that density was not measured at all.
  EXPECT_EQ(m[1].coreHu, workspace::CoreValue(std::optional<double>()));  // measured, no core
  EXPECT_EQ(m[1].extentMm, (workspace::Point3{3, 3, 3}));

  EXPECT_FALSE(m[2].found);
  EXPECT_EQ(m[2].volumeMl, 0);
  EXPECT_EQ(m[2].firstImage, std::nullopt);
  EXPECT_EQ(m[2].largestImage, std::nullopt);
  EXPECT_EQ(m[2].extentMm, (workspace::Point3{0, 0, 0}));

  // Without the resampled volume (or with one of another size) no density is measured.
  const auto without = measure_structures(v, axial_images(40, 3), std::vector<std::int16_t>(5));
  // Five densities cannot match 2000 voxels, so they are ignored rather than read in part.
  EXPECT_EQ(without[0].meanHu, std::nullopt);
  EXPECT_EQ(without[0].coreHu, std::nullopt);
}

// Voxels of 1 mm³ make the count the volume in µL: 1049 is 1.049 mL and rounds to 1.0, while 1050
// is 1.05 mL and rounds up to 1.1.
TEST(StructureMeasurements, VolumeRoundsHalfUp) {
  for (const auto& [count, ml] : {std::pair{1000, 1.0}, {1049, 1.0}, {1050, 1.1}}) {
    LabelVolume v = labels_of(1, {"liver"});
    std::fill_n(v.labels.begin(), count, 1);
    EXPECT_EQ(measure_structures(v, axial_images(20, 1), std::nullopt)[0].volumeMl, ml) << count;
  }
}

// ---- the service client -----------------------------------------------------------------

class ServiceClient : public ::testing::Test {
 protected:
  // Registers the routes before the server starts. /segment records the request, then answers with
  // `reply_`. The handler reads `reply_` and `delay_` without the mutex, so a test may change them
  // only while no request is being handled.
  ServiceClient() {
    server_.routes().Post(
        R"(/segment)", [this](const httplib::Request& req, httplib::Response& res) {
          {
            std::lock_guard lock(mutex_);
            seen_.push_back(req.target + " auth=" + req.get_header_value("Authorization") +
                            " type=" + req.get_header_value("Content-Type") +
                            " bytes=" + std::to_string(req.body.size()));
          }
          // The wanted status travels in the query of the address, so a test can choose it for
          // each request without shared state; without one the answer is 200.
          const std::string status = req.get_param_value("status");
          // The sleep comes after the lock is released, so seen() does not block while a reply is
          // held back.
          if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
          res.status = status.empty() ? 200 : std::stoi(status);
          res.set_content(reply_, "application/json");
        });
    // A 307 asks the client to repeat the same POST, body included, at the new address. Following
    // it would add an entry to `seen_`, which the count in WhatIsNeverSent would show.
    server_.routes().Post("/moved", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", server_.url("/segment"));
    });
    server_.start();
  }

  // Goes the whole way through the client: settings to client, client to server, reply to parsed
  // result. The body is nine bytes of value 7, hence the `bytes=9` in the expected records.
  std::expected<services::SegmentationResult, Failure> request(std::string token, std::string task,
                                                               std::vector<std::string> names,
                                                               std::string query = "") {
    SegmentationConfig config{server_.url("") + query, std::move(token), {}, 3};
    return request_segmentation(make_segmentation_client(config), std::vector<std::uint8_t>(9, 7),
                                task, names, cancel_);
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  std::mutex mutex_;
  std::vector<std::string> seen_;
  // A reply the reader accepts, with one unknown key to show that extras are ignored. It names
  // liver even when vertebrae were asked for, so the reply's structures need not match the
  // request's.
  std::string reply_ =
      R"({"model":"m","seconds":1.5,"structures":["liver"],"labels":"AAAA","extra":1})";
  std::chrono::milliseconds delay_{0};
  std::atomic<bool> cancel_{false};
  // Last, so it stops and joins its handlers before the members they use go.
  lumivane::testing::LoopbackServer server_;
};

// The task is put in the address only when it is not "total", and an empty list of names still
// sends `structures=`. Without a token the recorded Authorization value is empty.
TEST_F(ServiceClient, AddressAndHeaders) {
  ASSERT_TRUE(request("tok", "total", {"liver", "aorta"}));
  ASSERT_TRUE(request("", "vertebrae_mr", {"vertebrae_L1", "sacrum"}));
  ASSERT_TRUE(request("", "total", {}));
  EXPECT_EQ(seen(),
            (std::vector<std::string>{
                "/segment?structures=liver,aorta auth=Bearer tok type=application/gzip bytes=9",
                "/segment?task=vertebrae_mr&structures=vertebrae_L1,sacrum auth= "
                "type=application/gzip bytes=9",
                "/segment?structures= auth= type=application/gzip bytes=9"}));
  // Liver is a fine name for "total" but not for this task. The refusal comes before anything is
  // sent, so the count stays at three.
  EXPECT_EQ(request("", "vertebrae_mr", {"liver"}).error().message, "Unknown structure.");
  EXPECT_EQ(seen().size(), 3u);
}

TEST_F(ServiceClient, StatusesAndReplies) {
  // Calls post_gzip_volume directly, below the step that reads the result, so only the status and
  // transport rules decide the outcome here.
  const auto outcome = [this](int status, std::string reply) {
    reply_ = std::move(reply);
    SegmentationConfig config{server_.url(""), "", {}, 3};
    VolumePost post;
    post.address = server_.url("/segment?status=" + std::to_string(status));
    post.body = {1, 2, 3};
    auto value = post_gzip_volume(std::move(post), cancel_);
    return value ? std::string("ok") : value.error().message;
  };
  const std::string long_error(500, 'e');
  // The service's own error text is passed on for a 400, cut to 300 characters; a body without
  // readable JSON falls back to the general message.
  EXPECT_EQ(outcome(400, R"({"error":")" + long_error + R"("})"), std::string(300, 'e'));
  EXPECT_EQ(outcome(400, "not json"), "TotalSegmentator could not segment this scan.");
  EXPECT_EQ(outcome(401, "{}"),
            "The segmentation service rejected its token. Check SEGMENTATION_TOKEN.");
  EXPECT_EQ(outcome(403, "{}"),
            "The segmentation service rejected its token. Check SEGMENTATION_TOKEN.");
  EXPECT_EQ(outcome(413, "{}"), "This scan is too large for the segmentation service.");
  for (int status : {404, 500, 502}) {
    EXPECT_EQ(outcome(status, "{}"), "TotalSegmentator could not segment this scan.") << status;
  }
  EXPECT_EQ(outcome(200, "not json"), "ok");  // the value is null; the reader refuses it

  const std::string unexpected = "The segmentation service returned an unexpected result.";
  // Each reply spoils one thing: the JSON itself, missing labels, no structures, an unknown name,
  // seconds as text, a line break inside the base64, and a model name of 201 characters. The
  // 200-character name accepted below fixes that limit.
  for (const std::string reply :
       {std::string("not json"), std::string(R"({"model":"m","seconds":1,"structures":["liver"]})"),
        std::string(R"({"model":"m","seconds":1,"structures":[],"labels":"AAAA"})"),
        std::string(R"({"model":"m","seconds":1,"structures":["lung"],"labels":"AAAA"})"),
        std::string(R"({"model":"m","seconds":"1","structures":["liver"],"labels":"AAAA"})"),
        std::string(R"({"model":"m","seconds":1,"structures":["liver"],"labels":"AA\nAA"})"),
        R"({"model":")" + std::string(201, 'm') +
            R"(","seconds":1,"structures":["liver"],"labels":"AAAA"})"}) {
    reply_ = reply;
    EXPECT_EQ(request("", "total", {}).error().message, unexpected) << reply;
  }
  reply_ = R"({"model":")" + std::string(200, 'm') +
           R"(","seconds":1,"structures":["liver"],"labels":"AAAA"})";
  EXPECT_TRUE(request("", "total", {}));
  // A 30 MB reply is past any cap: not the service's answer, however it goes on.
  reply_ = R"({"model":"m","seconds":1,"structures":["liver"],"labels":")" +
           std::string(30'000'000, 'A') + R"("})";
  EXPECT_EQ(request("", "total", {}).error().message, unexpected);
}

TEST_F(ServiceClient, WhatIsNeverSent) {
  // A redirect is not followed, so the token never goes anywhere else.
  VolumePost moved;
  moved.address = server_.url("/moved");
  moved.token = "tok";
  EXPECT_EQ(post_gzip_volume(moved, cancel_).error().message,
            "TotalSegmentator could not segment this scan.");
  // Plain http to another computer would carry the token and the pixels in clear.
  VolumePost clear;
  // The .invalid domain is reserved and never resolves, and the message expected is the refusal,
  // not a failed connection.
  clear.address = "http://segmentation.invalid/segment";
  EXPECT_EQ(post_gzip_volume(clear, cancel_).error().message,
            "Refused: the segmentation service needs an https address unless it runs on this "
            "computer.");
  VolumePost big;
  big.address = server_.url("/segment");
  big.max_body_bytes = 4;
  big.body = std::vector<std::uint8_t>(5);
  EXPECT_EQ(post_gzip_volume(big, cancel_).error().message, "This scan is too large to segment.");
  // The limit is inclusive: five bytes against a cap of four are refused, four are sent.
  big.body.resize(4);
  EXPECT_TRUE(post_gzip_volume(big, cancel_));
  // A reply past its cap is read no further, and is not the service's answer.
  VolumePost capped;
  capped.address = server_.url("/segment");
  capped.max_reply_bytes = 16;
  EXPECT_EQ(post_gzip_volume(capped, cancel_).error().message,
            "The segmentation service returned an unexpected result.");
  // Local mode keeps another computer's service off, but not this computer's.
  const bool was = net::set_local_mode(true);
  VolumePost remote;
  remote.address = "https://segmentation.invalid/segment";
  EXPECT_EQ(post_gzip_volume(remote, cancel_).error().message,
            "Local mode is on, so the segmentation service is off: nothing leaves this computer.");
  EXPECT_TRUE(request("", "total", {}));
  net::set_local_mode(was);
  // Three requests reached /segment: the four-byte body, the capped reply and the one sent in
  // local mode. The refused ones must leave no trace.
  EXPECT_EQ(seen().size(), 3u);
}

TEST_F(ServiceClient, ACancelEndsItBeforeAndDuringTheRequest) {
  cancel_ = true;
  auto before = request("", "total", {});
  EXPECT_EQ(before.error().kind, FailureKind::stopped);
  EXPECT_TRUE(seen().empty());

  cancel_ = false;
  // The server holds its reply for 3 s and the cancel comes after 0.3 s, so returning within 1 s
  // proves that the client does not wait for the reply. The handler sleeps on, and the fixture's
  // teardown waits for it.
  delay_ = std::chrono::milliseconds(3000);
  std::thread canceller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel_ = true;
  });
  const auto start = std::chrono::steady_clock::now();
  auto during = request("", "total", {});
  const auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  EXPECT_EQ(during.error().kind, FailureKind::stopped);
  EXPECT_LT(took, std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace lumivane::core::segmentation
