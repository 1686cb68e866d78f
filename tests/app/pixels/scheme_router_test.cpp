/*
 * Exercises the request router from its plain helpers up to its threaded entry point. Most tests
 * call the router or a helper directly and compare the answer with literal values. The last two go
 * through handle_scheme_request, whose callback runs on the calling thread for a refusal and on a
 * pool thread otherwise. They hold pool threads on a shared future, so they must release it and
 * then wait for the callbacks before their locals go away.
 */
#include "app/pixels/scheme_router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "app/headless/headless_app.h"
#include "tests/app/app_fixture.h"

namespace lumivane::app {
namespace {

using testing::TestApp;

std::string text_of(const SchemeResponse& r) {
  return {r.body.begin(), r.body.end()};
}

// A resource folder with one example picture and one manual picture.
class Resources {
 public:
  // The temporary streams close at the end of their statements, so the bytes are on disk before a
  // request reads them. folder.png is a directory with a well-formed picture name: it passes the
  // name check and must still give 404.
  Resources() {
    std::filesystem::create_directories(dir_.path() / "samples");
    std::filesystem::create_directories(dir_.path() / "manual");
    std::ofstream(dir_.path() / "samples" / "ab.png") << "PNG bytes";
    std::ofstream(dir_.path() / "manual" / "ab.jpg") << "JPEG bytes";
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
  // Declared before the application so that the folder is deleted only after the application is
  // gone.
  Resources resources;
  TestApp t(resources.path());
  const std::string missing = "Missing parameter.";
  // An absent or malformed parameter gives 400, a well-formed one that names nothing gives 404.
  // The first of repeated parameters counts: ab.png followed by zz.png serves ab.png.
  // ..%2Fsamples%2Fab.png decodes to a path that leads back to an existing picture, so its 400
  // shows that the name itself is refused. Frame 4294967296 is one past the 32-bit range and must
  // not wrap to 0.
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
    EXPECT_EQ(headers[0],
              std::make_pair(std::string_view("Content-Type"), std::string_view(r.content_type)));
    EXPECT_EQ(headers[1].second, "*");
    EXPECT_EQ(headers[2].second, "no-store");
  }
}

TEST(SchemeRouter, ServesThumbnailsFramesAndVolumesOfStoredImages) {
  TestApp t;
  const auto studies = t.add_images({testing::kPydicomFiles / "CT_small.dcm"});
  const auto series = library::find_series(
      *t.state().library, library::find_study(*t.state().library, studies.at(0))->series.at(0).id);
  ASSERT_TRUE(series);
  const std::string sop = series->instances.at(0).sopUID;
  auto get = [&](std::string_view path, const std::string& query) {
    return route_scheme_request(t.state(), path, query);
  };

  const SchemeResponse thumb = get("/thumb", "series=" + series->id);
  ASSERT_EQ(thumb.status, 200) << text_of(thumb);
  EXPECT_EQ(thumb.content_type, "image/png");
  // A PNG starts with an 8-byte signature, a 4-byte chunk length and a 4-byte chunk type, so the
  // big-endian width fills bytes 16 to 19.
  EXPECT_EQ(thumb.body.at(19), 192);  // the IHDR width's low byte
  EXPECT_EQ(get("/thumb", "series=" + series->id).body, thumb.body);

  // %2B1 decodes to +1, which the number reader accepts; a bare + would decode to a space and give
  // 400.
  const SchemeResponse frame = get("/frame", "uid=" + sop + "&frame=%2B1");
  ASSERT_EQ(frame.status, 200) << text_of(frame);
  EXPECT_EQ(frame.content_type, "application/octet-stream");
  EXPECT_EQ(text_of(frame).substr(0, 4), "LVF1");
  EXPECT_EQ(frame.body.size(), 64u + 128 * 128 * 2);
  // Zero is a valid number, so it passes the parameter check that turns -1 into 400 and fails only
  // against the series.
  const SchemeResponse zero = get("/frame", "uid=" + sop + "&frame=0");
  EXPECT_EQ(zero.status, 422);
  EXPECT_EQ(text_of(zero), "The requested image is outside this series.");
  EXPECT_EQ(text_of(get("/frame", "uid=1.2.3&frame=1")), "That image is not in the library.");

  // A phase may carry a minus sign, unlike a frame number. The answer repeats the reason stored
  // with the series.
  const SchemeResponse volume = get("/volume", "series=" + series->id + "&phase=-1");
  EXPECT_EQ(volume.status, 422);
  EXPECT_EQ(text_of(volume), series->volumeReason.value_or("(no reason)"));

  // The same thumbnail was served above, so this shows that an earlier answer does not outlive its
  // series in the library.
  t.call("remove_study", R"({"id":")" + studies[0] + R"("})");
  EXPECT_EQ(text_of(get("/thumb", "series=" + series->id)), "Unknown series.");
}

TEST(SchemeRouter, SplitsFormEncodedQueries) {
  // Pairs keep their order and duplicates, empty pieces between ampersands vanish, and only the
  // first = divides a pair. In %2B3+4 the literal + becomes a space while the decoded one stays,
  // so that replacement must not run after the decoding. A broken escape such as %zz stays as
  // written, and the invalid UTF-8 byte FF becomes the replacement character.
  const std::pair<std::string_view, QueryPairs> cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}}, {"a=1&&a=2&", {{"a", "1"}, {"a", "2"}}},
      {"a&=b", {{"a", ""}, {"", "b"}}},      {"a=b=c", {{"a", "b=c"}}},
      {"x=%2B3+4", {{"x", "+3 4"}}},         {"%61=%zz%4", {{"a", "%zz%4"}}},
      {"x=%C3%A9", {{"x", "\xC3\xA9"}}},     {"x=%FF", {{"x", "\xEF\xBF\xBD"}}},
  };
  for (const auto& [query, pairs] : cases) EXPECT_EQ(parse_query_pairs(query), pairs) << query;
}

TEST(SchemeRouter, ReadsNumbersStrictly) {
  constexpr std::uint64_t u32 = 0xFFFFFFFF;
  EXPECT_EQ(parse_unsigned_decimal("+3", u32), 3u);
  EXPECT_EQ(parse_unsigned_decimal("0007", u32), 7u);
  EXPECT_EQ(parse_unsigned_decimal("4294967295", u32), u32);
  for (std::string_view bad : {"", "+", "++3", "-3", " 3", "3 ", "4294967296", "3a", "0x10"}) {
    EXPECT_FALSE(parse_unsigned_decimal(bad, u32)) << bad;
  }
  EXPECT_EQ(parse_unsigned_decimal("18446744073709551615", UINT64_MAX), UINT64_MAX);
  // One more than the largest 64-bit value would wrap to 0, so the overflow has to be noticed
  // while the digits are added up.
  EXPECT_FALSE(parse_unsigned_decimal("18446744073709551616", UINT64_MAX));
}

TEST(SchemeRouter, TakesTheMiddleFrameAndThePixelAspectForThumbnails) {
  dicom::SeriesSummary series;
  EXPECT_FALSE(choose_thumbnail_frame(series));  // no images
  series.instances.resize(1);
  series.instances[0].frames = 1;
  series.frameCount = 1;
  // The middle is half the frame count plus one: 1 / 2 + 1 = 1 here, and 10 / 2 + 1 = 6 below.
  EXPECT_EQ(choose_thumbnail_frame(series)->frame, 1u);
  series.instances[0].frames = 10;
  series.frameCount = 10;
  EXPECT_EQ(choose_thumbnail_frame(series)->frame, 6u);

  // 3 phases of 4 slices, one frame each: slice 2 of the first phase.
  series.instances.assign(12, {});
  for (auto& i : series.instances) i.frames = 1;
  series.frameCount = 12;
  // With the grouping the middle is taken within one phase, 4 / 2 = 2, counting instances from 0;
  // over all 12 images it would be 6.
  series.temporal = dicom::TemporalGrouping{4, 3, dicom::TemporalBasis::trigger_time, {}};
  EXPECT_EQ(choose_thumbnail_frame(series)->instance, 2u);

  dicom::Instance image;
  const double nan = std::nan("");
  // A spacing that is not exactly two finite positive numbers falls back to square pixels.
  for (const std::vector<double>& spacing : std::vector<std::vector<double>>{
           {}, {0.5}, {0.5, 0}, {-1, 1}, {INFINITY, 1}, {nan, 1}, {1, 2, 3}}) {
    image.spacing = spacing;
    EXPECT_EQ(thumbnail_pixel_aspect(image), 1.0);
  }
  // The aspect is the first spacing over the second: 0.5 / 0.25 = 2.
  image.spacing = {0.5, 0.25};
  EXPECT_EQ(thumbnail_pixel_aspect(image), 2.0);
}

TEST(SchemeRouter, TakesBothFormsOfAddress) {
  // The query comes back without its question mark, and the fragment is dropped.
  // lumivane.localhost.example begins with the accepted host, so a mere prefix match would wrongly
  // take it.
  const std::pair<std::string_view, std::optional<std::pair<std::string, std::string>>> cases[] = {
      {"lumivane://localhost/thumb?series=1", {{"/thumb", "series=1"}}},
      {"http://lumivane.localhost/frame?uid=a&frame=1#x", {{"/frame", "uid=a&frame=1"}}},
      {"lumivane://localhost", {{"", ""}}},
      {"http://lumivane.localhost.example/thumb", std::nullopt},
      {"https://lumivane.localhost/thumb", std::nullopt},
  };
  for (const auto& [uri, expected] : cases) {
    const auto target = split_scheme_uri(uri);
    ASSERT_EQ(target.has_value(), expected.has_value()) << uri;
    if (target) {
      EXPECT_EQ(std::make_pair(target->path, target->query), *expected) << uri;
    }
  }
}

TEST(SchemeRouter, AnswersThatItIsStillStartingBeforeTheState) {
  HeadlessApp app;  // no state registered
  // The query lacks the series that /volume needs, yet the answer is 503 and not 400: the state is
  // checked before the parameters.
  for (const char* path : {"/frame", "/volume"}) {
    SCOPED_TRACE(path);
    const SchemeResponse r = app.request({path, "uid=x&frame=1"});
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.content_type, kTextContentType);
    EXPECT_EQ(text_of(r), "Lumivane is still starting.");
  }
}

// Reads this process's thread count from Linux's procfs, or gives -1 if no such line is found. The
// prefix is 8 characters long, and stoi skips the white space after it.
int process_threads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST(SchemeRouter, ABurstOfRequestsCannotStartThousandsOfThreads) {
  TestApp t;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> answered = 0, busy = 0;
  constexpr int kRequests = 3000;
  const int before = process_threads();
  for (int i = 0; i < kRequests; ++i) {
    // The path matches no route, so a request that gets a thread is answered 404 and takes the
    // waiting branch. With those threads held, later requests pile up until some are refused.
    handle_scheme_request(t.app(), {"/nothing", ""}, [&](SchemeResponse r) {
      if (r.status == 503) {
        ++busy;  // answered at once on this thread
      } else {
        released.wait();  // holds a request thread
      }
      ++answered;
    });
  }
  EXPECT_LE(process_threads() - before, static_cast<int>(scheme_request_threads()));
  EXPECT_GT(busy.load(), 0);
  // The release comes first, or the held callbacks would never be counted. The loop then keeps the
  // test from returning while callbacks still use its locals by reference.
  release.set_value();
  while (answered < kRequests) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(SchemeRouter, VolumeRequestsWaitingForABuildLeaveTheOtherRoutesFree) {
  TestApp t;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> answered = 0, busy = 0;
  // Every volume thread held and every waiting place taken, and one request more.
  const int volume_requests = static_cast<int>(kVolumeRequestThreads + kVolumeRequestsWaiting) + 1;
  for (int i = 0; i < volume_requests; ++i) {
    // Without a series the route answers 400, so no volume is built; the waiting callback alone
    // keeps the thread occupied.
    handle_scheme_request(t.app(), {"/volume", ""}, [&](SchemeResponse r) {
      if (r.status == 503) {
        EXPECT_EQ(text_of(r), "Lumivane is busy. Try again in a moment.");
        ++busy;  // answered at once on this thread
      } else {
        released.wait();  // holds a volume thread
      }
      ++answered;
    });
  }
  EXPECT_GT(busy.load(), 0);

  // More frame requests than the general pool has threads are all answered meanwhile.
  const int frame_requests = static_cast<int>(scheme_request_threads()) + 1;
  bool all_answered = true;
  for (int i = 0; i < frame_requests && all_answered; ++i) {
    // Shared with the callback, which may still run after a timed-out wait has ended this pass of
    // the loop.
    auto answer = std::make_shared<std::promise<SchemeResponse>>();
    auto response = answer->get_future();
    handle_scheme_request(t.app(), {"/frame", ""},
                          [answer](SchemeResponse r) { answer->set_value(std::move(r)); });
    // A bound that only a stalled request reaches; it keeps a failure from hanging.
    all_answered = response.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    if (all_answered) {
      EXPECT_EQ(response.get().status, 400);
    }
  }
  // Released before the final check, so that the volume threads can finish after a failure too.
  release.set_value();
  while (answered < volume_requests) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(all_answered) << "a frame request waited behind the volume requests";
}

}  // namespace
}  // namespace lumivane::app
