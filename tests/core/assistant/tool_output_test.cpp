/*
 * Drives viewer tool results through two conversions: JSON to content parts, then parts to the
 * model's input items. Captures and series overviews have their keys, value types and image data
 * checked, and give one text part followed by the images, while the other tools tried here give
 * their compact JSON as a single text part. Each refusal is an error sentence that the tests
 * compare word for word. Inputs are mostly written as JSON text, so that key order and number
 * spelling are part of what is tested.
 */
#include "core/assistant/tool_output.h"

#include <gtest/gtest.h>

#include "protocol/json/json.h"
#include "tests/support/json_text.h"

namespace lumivane::core::assistant {
namespace {

const std::string kPng = "iVBORw0KGgoAAAANSUhEUg==";
const std::string kJpeg = "/9j/4AAQSkZJRg==";

using lumivane::testing::parsed;

// `extra` goes in raw just before the closing brace, so it has to bring its own leading comma, as
// in `,"captureId":7`. With the defaults the result is a valid capture, and a case spoils just
// what it passes.
std::string capture(const std::string& extra, const std::string& captured = "2024-05-01T10:20Z",
                    const std::string& mime = "image/png") {
  return R"({"image":{"mimeType":")" + mime + R"(","data":")" + kPng + R"("},"capturedAt":")" +
         captured + "\"" + extra + "}";
}

TEST(CaptureTimeTest, Forms) {
  // Seconds may be left out, and a fraction may follow them. The last value passes with month 99
  // and hour 99, so the check is on the layout of digits and separators, not on the calendar.
  for (const char* good : {"2024-05-01T10:20Z", "2024-05-01T10:20:30Z", "2024-05-01T10:20:30.5Z",
                           "2024-05-01T10:20:30.123456Z", "9999-99-99T99:99Z"}) {
    EXPECT_TRUE(is_capture_time(good)) << good;
  }
  // In turn: a dot without digits, an offset where Z must stand, no Z, a space for the T, a month
  // of one digit, a second of one digit, and nothing at all.
  for (const char* bad : {"2024-05-01T10:20:30.Z", "2024-05-01T10:20:30+02:00", "2024-05-01T10:20",
                          "2024-05-01 10:20Z", "2024-5-01T10:20Z", "2024-05-01T10:20:3Z", ""}) {
    EXPECT_FALSE(is_capture_time(bad)) << bad;
  }
}

TEST(CaptureContentTest, TextPartListsItsKeysInOrderThenTheImage) {
  // The input has view, capturedAt, captureId and image in that order, but the text starts with
  // captureId and coordinates, so the conversion sets the order itself. The coordinates note is
  // not in the input; the conversion adds it.
  auto parts = viewer_output_to_content(
      "capture_viewport",
      parsed(R"({"view":{"slice":3},"capturedAt":"2024-05-01T10:20:30.5Z","captureId":"cap-1",)"
             R"("image":{"mimeType":"image/png","data":")" + kPng + R"("}})"));
  ASSERT_TRUE(parts) << parts.error();
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ(std::get<ToolText>((*parts)[0]).text,
            R"({"captureId":"cap-1","coordinates":")" + std::string(kCaptureNote) +
                R"(","view":{"slice":3},"capturedAt":"2024-05-01T10:20:30.5Z"})");
  EXPECT_EQ(std::get<ToolImage>((*parts)[1]).mimeType, "image/png");
  EXPECT_EQ(std::get<ToolImage>((*parts)[1]).data, kPng);

  // Without captureId and view the text simply lacks those keys; they are not written as null.
  auto bare = viewer_output_to_content("capture_viewport", parsed(capture("")));
  ASSERT_TRUE(bare);
  EXPECT_EQ(std::get<ToolText>((*bare)[0]).text,
            R"({"coordinates":")" + std::string(kCaptureNote) + R"(","capturedAt":"2024-05-01T10:20Z"})");
}

TEST(CaptureContentTest, InvalidShapes) {
  // The cases break, in order: the set of allowed keys, the required time, the time's form, the
  // one allowed type, the type of captureId, then the data: a bare prefix with nothing after it, a
  // space inside, and JPEG data declared as PNG. The last is no object at all.
  const std::string cases[] = {
      capture(R"(,"extra":1)"),
      R"({"image":{"mimeType":"image/png","data":")" + kPng + R"("}})",
      capture("", "2024-05-01T10:20:30+02:00"),
      capture("", "2024-05-01T10:20Z", "image/jpeg"),
      capture(R"(,"captureId":7)"),
      R"({"image":{"mimeType":"image/png","data":"iVBORw0KGgo"},"capturedAt":"2024-05-01T10:20Z"})",
      R"({"image":{"mimeType":"image/png","data":"iVBORw0KGgo A"},"capturedAt":"2024-05-01T10:20Z"})",
      R"({"image":{"mimeType":"image/png","data":")" + kJpeg + R"("},"capturedAt":"2024-05-01T10:20Z"})",
      "null",
  };
  for (const std::string& c : cases) {
    auto parts = viewer_output_to_content("capture_viewport", parsed(c));
    ASSERT_FALSE(parts) << c;
    EXPECT_EQ(parts.error(), "The viewer returned an invalid capture.");
  }
}

TEST(CaptureContentTest, ImageDataLimit) {
  // Filled up to exactly kMaxCaptureImageChars, which still passes; one more character fails. The
  // padding of kPng stays in the middle, so this pins the length and does not show that the data
  // decodes.
  const std::string at_limit = kPng + std::string(kMaxCaptureImageChars - kPng.size(), 'A');
  auto value = [](const std::string& data) {
    json::Object image;
    image.insert_or_assign("mimeType", json::Value("image/png"));
    image.insert_or_assign("data", json::Value(data));
    json::Object object;
    object.insert_or_assign("image", json::Value(std::move(image)));
    object.insert_or_assign("capturedAt", json::Value("2024-05-01T10:20Z"));
    return json::Value(std::move(object));
  };
  EXPECT_TRUE(viewer_output_to_content("capture_viewport", value(at_limit)));
  EXPECT_FALSE(viewer_output_to_content("capture_viewport", value(at_limit + "A")));
}

std::string overview(const std::string& frames, const std::string& extra = "") {
  return R"({"frames":)" + frames + R"(,"window":{"width":400.0,"center":40})" + extra + "}";
}

TEST(OverviewContentTest, SlicesWrittenAnewThenOneJpegPerFrame) {
  // The numbers 3.0 and 400.0 come out as 3 and 400. A frame's unknown key is dropped along with
  // its data, whereas an unknown key at the top level refuses the whole overview, as the next test
  // shows.
  auto parts = viewer_output_to_content(
      "capture_series_overview",
      parsed(overview(R"([{"slice":3.0,"data":")" + kJpeg + R"(","other":1},{"slice":12,"data":")" +
                          kJpeg + R"("}])",
                      R"(,"view":{"a":1})")));
  ASSERT_TRUE(parts) << parts.error();
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ(std::get<ToolText>((*parts)[0]).text,
            R"({"frames":[{"slice":3},{"slice":12}],"window":{"width":400,"center":40},"view":{"a":1}})");
  EXPECT_EQ(std::get<ToolImage>((*parts)[1]).mimeType, "image/jpeg");
  EXPECT_EQ(std::get<ToolImage>((*parts)[2]).data, kJpeg);
}

TEST(OverviewContentTest, InvalidShapes) {
  std::string many = "[";
  // Each of the 129 frames is valid by itself, so their number alone can be the reason for the
  // refusal.
  for (int i = 1; i <= 129; ++i) {
    many += (i > 1 ? "," : "") + std::string(R"({"slice":)") + std::to_string(i) +
            R"(,"data":")" + kJpeg + "\"}";
  }
  many += "]";
  // After the two wrong counts come slice 0 (slices start at 1), a fractional slice, PNG data
  // where JPEG is due, a bare JPEG prefix, an unknown top-level key and a missing window.
  const std::string cases[] = {
      overview("[]"),
      overview(many),
      overview(R"([{"slice":0,"data":")" + kJpeg + R"("}])"),
      overview(R"([{"slice":2.5,"data":")" + kJpeg + R"("}])"),
      overview(R"([{"slice":1,"data":")" + kPng + R"("}])"),
      overview(R"([{"slice":1,"data":"/9j/"}])"),
      overview(R"([{"slice":1,"data":")" + kJpeg + R"("}])", R"(,"extra":true)"),
      R"({"frames":[{"slice":1,"data":")" + kJpeg + R"("}]})",
  };
  for (const std::string& c : cases) {
    auto parts = viewer_output_to_content("capture_series_overview", parsed(c));
    ASSERT_FALSE(parts) << c.substr(0, 200);
    EXPECT_EQ(parts.error(), "The viewer returned an invalid overview.");
  }
}

TEST(OtherToolContentTest, CompactTextUpToTheLimit) {
  // ["xxx..."] is the text plus four characters; a character above U+FFFF counts two.
  const std::string at_limit = R"([")" + std::string(kMaxToolTextUnits - 4, 'x') + R"("])";
  auto parts = viewer_output_to_content("get_viewer_state", parsed(at_limit));
  ASSERT_TRUE(parts);
  EXPECT_EQ(std::get<ToolText>((*parts)[0]).text, at_limit);
  // Four characters of brackets and quotes, kMaxToolTextUnits - 5 letters and a character of two
  // units make one unit too many. Counted as whole characters the text would be exactly at the
  // limit and pass.
  const std::string over = R"([")" + std::string(kMaxToolTextUnits - 5, 'x') + "\xF0\x9F\x98\x80\"]";
  auto refused = viewer_output_to_content("get_viewer_state", parsed(over));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Viewer result exceeded the conversation limit.");

  // Keys keep the order they came in; they are not sorted.
  auto ordered = viewer_output_to_content("list_viewer_annotations", parsed(R"({"b":1,"a":[2.5]})"));
  EXPECT_EQ(std::get<ToolText>((*ordered)[0]).text, R"({"b":1,"a":[2.5]})");
}

TEST(InputItemsTest, TextAndPngParts) {
  std::vector<ToolContent> parts{ToolText{"hi"}, ToolImage{"image/png", kPng}};
  auto items = tool_content_to_input_items(parts);
  ASSERT_TRUE(items);
  EXPECT_EQ(json::to_json(*items),
            R"([{"type":"input_text","text":"hi"},{"type":"input_image","image_url":"data:image/png;base64,)" +
                kPng + R"(","detail":"high"}])");

  // One unsupported part fails the whole list, the valid text before it included. JPEG is refused
  // at this step although overviews produce JPEG parts in the first conversion.
  auto jpeg = tool_content_to_input_items({ToolText{"hi"}, ToolImage{"image/jpeg", kJpeg}});
  ASSERT_FALSE(jpeg);
  EXPECT_EQ(jpeg.error(), "Unsupported viewer output.");
  auto long_text = tool_content_to_input_items({ToolText{std::string(kMaxToolTextUnits + 1, 'x')}});
  ASSERT_FALSE(long_text);
  EXPECT_EQ(long_text.error(), "Tool text exceeded the conversation limit.");
}

}  // namespace
}  // namespace lumivane::core::assistant
