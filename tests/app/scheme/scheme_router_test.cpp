/*
 * Calls route_scheme_request directly on a test app's state, without the request pools, and checks
 * status, type, body and headers. A table covers the refusals and the pictures from the resource
 * folder. The later tests add a CT image to the library and ask for its thumbnail, frame and
 * volume with the ids from its summary. The last one points the state at small decode budgets of
 * its own, to see one request refused and another wait.
 */
#include "app/scheme/scheme_router.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/app/app_fixture.h"
#include "tests/app/scheme/response_text.h"

namespace lumivane::app {
namespace {

using testing::TestApp;

// A resource folder with one example picture and one manual picture.
class Resources {
 public:
  Resources() {
    std::filesystem::create_directories(dir_.path() / "samples");
    std::filesystem::create_directories(dir_.path() / "manual");
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // request reads them.
    std::ofstream(dir_.path() / "samples" / "ab.png") << "PNG bytes";
    std::ofstream(dir_.path() / "manual" / "ab.jpg") << "JPEG bytes";
    // A directory whose name is a valid picture name: it passes the check of the name and must
    // still be answered as unknown.
    std::filesystem::create_directories(dir_.path() / "samples" / "folder.png");
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  lumivane::testing::TempDir dir_;
};

struct RouteCase {
  std::string path, query;
  int status;
  std::string type;  // "text" for a text answer
  std::string body;
};

TEST(SchemeRouter, AnswersEachRouteWithItsStatusTypeAndThreeHeaders) {
  // Declared before the app, so the folder outlives it.
  Resources resources;
  TestApp t(resources.path());
  // One sentence serves for parameters that are absent, malformed or out of range.
  const std::string missing = "Missing parameter.";
  // A parameter that cannot be used gives 400, a well-formed name of nothing gives 404: "series="
  // is an unknown series, but no series at all is a missing parameter. Of a repeated key the first
  // value counts, so ab.png is served although zz.png follows. 4294967296 is 2 to the 32nd, one
  // more than 32 bits hold. File names are checked after decoding, so "%2F" counts as a slash.
  const RouteCase cases[] = {
      {"", "", 404, "text", "Not found."},
      {"/", "series=x", 404, "text", "Not found."},
      {"/thumb/", "series=x", 404, "text", "Not found."},
      {"/Thumb", "series=x", 404, "text", "Not found."},
      {"/frames", "uid=x&frame=1", 404, "text", "Not found."},
      {"/thumb", "", 400, "text", missing},
      {"/thumb", "serie=x", 400, "text", missing},
      {"/thumb", "series=", 404, "text", "Unknown series."},
      {"/thumb", "series=nope&series=", 404, "text", "Unknown series."},
      {"/frame", "uid=x", 400, "text", missing},
      {"/frame", "frame=1", 400, "text", missing},
      {"/frame", "uid=x&frame=", 400, "text", missing},
      {"/frame", "uid=x&frame=%2B", 400, "text", missing},
      {"/frame", "uid=x&frame=+3", 400, "text", missing},  // "+" is a space
      {"/frame", "uid=x&frame=-1", 400, "text", missing},
      {"/frame", "uid=x&frame=4294967296", 400, "text", missing},
      {"/frame", "uid=x&frame=3.0", 400, "text", missing},
      {"/volume", "", 400, "text", missing},
      {"/volume", "series=nope&phase=1", 400, "text", missing},  // an unknown series too
      {"/sample", "file=ab.png", 200, "image/png", "PNG bytes"},
      {"/sample", "file=ab.png&file=zz.png", 200, "image/png", "PNG bytes"},
      {"/sample", "file=zz.png", 404, "text", "Unknown example."},
      {"/sample", "file=folder.png", 404, "text", "Unknown example."},
      {"/sample", "", 400, "text", missing},
      {"/sample", "file=.png", 400, "text", missing},
      {"/sample", "file=.ab.png", 400, "text", missing},
      {"/sample", "file=png", 400, "text", missing},
      {"/sample", "file=AB.PNG", 400, "text", missing},
      {"/sample", "file=ab.jpg", 400, "text", missing},
      {"/sample", "file=..%2Fsamples%2Fab.png", 400, "text", missing},
      {"/sample", "file=x%5Cab.png", 400, "text", missing},
      {"/sample", "file=ab.png%00.png", 400, "text", missing},
      {"/sample", "file=a%0Ab.png", 400, "text", missing},
      {"/manual", "file=ab.jpg", 200, "image/jpeg", "JPEG bytes"},
      {"/manual", "file=ab.png", 400, "text", missing},
      {"/manual", "file=zz.jpg", 404, "text", "Unknown manual image."},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.path + "?" + c.query);
    const SchemeResponse r = route_scheme_request(t.state(), c.path, c.query);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, c.type == "text" ? std::string(kTextContentType) : c.type);
    EXPECT_EQ(text_of(r), c.body);
    const auto headers = r.headers();
    // The headers are read by index, so their order is fixed as well.
    EXPECT_EQ(headers[0],
              std::make_pair(std::string_view("Content-Type"), std::string_view(r.content_type)));
    EXPECT_EQ(headers[1].second, "*");
    EXPECT_EQ(headers[2].second, "no-store");
  }
}

// The library's one CT series, after adding CT_small.dcm.
std::optional<dicom::SeriesSummary> add_ct_series(TestApp& t, std::vector<std::string>& studies) {
  // The study ids go back through the parameter, because the caller needs one later to remove the
  // study.
  studies = t.add_images({testing::kPydicomFiles / "CT_small.dcm"});
  return core::library::find_series(
      *t.state().library,
      core::library::find_study(*t.state().library, studies.at(0))->series.at(0).id);
}

TEST(SchemeRouter, ServesThumbnailsFramesAndVolumesOfStoredImages) {
  TestApp t;
  std::vector<std::string> studies;
  const auto series = add_ct_series(t, studies);
  ASSERT_TRUE(series);
  const std::string sop = series->instances.at(0).sopUID;
  // Both path and query are passed on as they are, so values that need percent-encoding must come
  // encoded.
  auto get = [&](std::string_view path, const std::string& query) {
    return route_scheme_request(t.state(), path, query);
  };

  const SchemeResponse thumb = get("/thumb", "series=" + series->id);
  ASSERT_EQ(thumb.status, 200) << text_of(thumb);
  EXPECT_EQ(thumb.content_type, "image/png");
  // Guards the index on the next line.
  ASSERT_GT(thumb.body.size(), 19u);
  // A PNG has an 8-byte signature, then the chunk's 4-byte length and 4-byte type, so the
  // big-endian width fills bytes 16 to 19.
  EXPECT_EQ(thumb.body[19], 192);  // the IHDR width's low byte
  EXPECT_EQ(get("/thumb", "series=" + series->id).body, thumb.body);

  // "%2B1" decodes to "+1", which is read as 1. A bare "+" would be a space and be refused, as in
  // the table.
  const SchemeResponse frame = get("/frame", "uid=" + sop + "&frame=%2B1");
  ASSERT_EQ(frame.status, 200) << text_of(frame);
  EXPECT_EQ(frame.content_type, "application/octet-stream");
  EXPECT_EQ(text_of(frame).substr(0, 4), "LVF1");
  // 64 bytes that begin with LVF1, then 128 x 128 pixels of two bytes: 64 + 32768 = 32832.
  EXPECT_EQ(frame.body.size(), 64u + 128 * 128 * 2);
  // Frames count from 1. Zero is a readable number, so it passes the parameter check and fails
  // later, with 422 and not 400.
  const SchemeResponse zero = get("/frame", "uid=" + sop + "&frame=0");
  EXPECT_EQ(zero.status, 422);
  EXPECT_EQ(text_of(zero), "The requested image is outside this series.");
  EXPECT_EQ(text_of(get("/frame", "uid=1.2.3&frame=1")), "That image is not in the library.");

  const SchemeResponse volume = get("/volume", "series=" + series->id + "&phase=-1");
  EXPECT_EQ(volume.status, 422);
  // The router must give the same reason as the series summary. A summary without one fails here,
  // because "(no reason)" would not match.
  EXPECT_EQ(text_of(volume), series->volumeReason.value_or("(no reason)"));

  t.call("remove_study", R"({"id":")" + studies[0] + R"("})");
  // The thumbnail was served before, so a kept copy must not outlive the study.
  EXPECT_EQ(text_of(get("/thumb", "series=" + series->id)), "Unknown series.");
}

// Decodes reserve what they will allocate in the decode budget: a request larger than the
// whole budget is refused with its sentence, one that does not fit beside others waits.
TEST(SchemeRouter, DecodesWaitForRoomInTheirMemoryBudget) {
  TestApp t;
  std::vector<std::string> studies;
  const auto series = add_ct_series(t, studies);
  ASSERT_TRUE(series);
  const std::string sop = series->instances.at(0).sopUID;

  // 100 * 1024 bytes is the "100 KiB" the refusal names below.
  core::runtime::MemoryBudget small("Decoding this image", 100 * 1024);
  t.state().decode_budget = &small;
  const SchemeResponse refused = route_scheme_request(t.state(), "/thumb", "series=" + series->id);
  EXPECT_EQ(refused.status, 422);
  EXPECT_TRUE(text_of(refused).starts_with("Decoding this image needs ")) << text_of(refused);
  EXPECT_TRUE(text_of(refused).ends_with(" KiB of memory, more than the 100 KiB it may use."));
  // A refused request must leave nothing reserved.
  EXPECT_EQ(small.held(), 0u);

  core::runtime::MemoryBudget budget("Decoding this image", 1 << 20);
  t.state().decode_budget = &budget;
  // Leaves 1000 bytes free, far less than the 32768 bytes of the frame's pixels, so the request
  // has to wait.
  auto others = budget.reserve(budget.capacity() - 1000);  // held by other requests
  ASSERT_TRUE(others);
  // Declared before the thread that writes it, and read only after the join.
  SchemeResponse frame;
  std::jthread request(
      [&] { frame = route_scheme_request(t.state(), "/frame", "uid=" + sop + "&frame=1"); });
  while (budget.waiting() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Released only after the budget has counted a waiting request; released earlier, the request
  // could find room at once and never wait.
  others->release();
  request.join();
  EXPECT_EQ(frame.status, 200) << text_of(frame);
  // The thumbnail refused under the small budget now succeeds, so the refusal was not remembered.
  EXPECT_EQ(route_scheme_request(t.state(), "/thumb", "series=" + series->id).status, 200);
  EXPECT_EQ(budget.held(), 0u);
  // The state holds a plain pointer, and both budgets here are destroyed before the app, so the
  // shared one has to be put back.
  t.state().decode_budget = &core::runtime::decode_budget();
}

}  // namespace
}  // namespace lumivane::app
