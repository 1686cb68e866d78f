/*
 * Checks what the viewer returned and turns it into content parts, and turns such parts into input
 * items for a model. The tool's name chooses the check: a viewport capture gives a text and a PNG,
 * a series overview a text and its JPEG frames, and other tools their compact JSON as one text.
 * The second stage checks sizes again and takes PNG images alone, so the parts of an overview do
 * not pass through it. Failures come back as message texts, without partial output.
 */
#include "core/assistant/tool_output.h"

#include <cmath>
#include <utility>

#include "protocol/json/js_string.h"
#include "protocol/json/json.h"
#include "protocol/text/base64.h"
#include "protocol/text/utf8.h"

namespace lumivane::core::assistant {

namespace {

using Kind = json::Value::Kind;

constexpr std::size_t kMaxOverviewFrames = 128;
constexpr std::size_t kMaxOverviewFrameChars = 400000;
constexpr std::string_view kPngBase64Start = "iVBORw0KGgo";
constexpr std::string_view kJpegBase64Start = "/9j/";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Every character from `from` on is of the base64 alphabet or "=".
bool base64_chars_from(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (!text::is_base64_char(text[i])) return false;
  }
  return true;
}

// Gives null both for an absent member and for one of another kind. Optional members are therefore
// looked up with find, where the two can be told apart.
const json::Value* member(const json::Object& object, std::string_view key, Kind kind) {
  const json::Value* value = object.find(key);
  return value != nullptr && value->kind() == kind ? value : nullptr;
}

// Rejects unknown keys but does not ask for the known ones; the callers test those separately.
bool keys_among(const json::Object& object, std::initializer_list<std::string_view> allowed) {
  for (const json::Member& m : object) {
    bool known = false;
    for (std::string_view key : allowed) known = known || m.key == key;
    if (!known) return false;
  }
  return true;
}

std::string compact(const json::Value& value) {
  return json::to_json(value);
}

std::expected<std::vector<ToolContent>, std::string> capture_parts(const json::Value& value) {
  // One prepared error serves all the checks below, so the message does not tell which of them
  // failed.
  const std::unexpected<std::string> invalid(
      std::string("The viewer returned an invalid capture."));
  if (value.kind() != Kind::object) return invalid;
  const json::Object& object = value.as_object();
  if (!keys_among(object, {"image", "capturedAt", "captureId", "view"})) return invalid;
  const json::Value* image = member(object, "image", Kind::object);
  const json::Value* captured = member(object, "capturedAt", Kind::string);
  if (image == nullptr || captured == nullptr || !is_capture_time(captured->as_string())) {
    return invalid;
  }
  const json::Value* mime = member(image->as_object(), "mimeType", Kind::string);
  const json::Value* data = member(image->as_object(), "data", Kind::string);
  if (mime == nullptr || mime->as_string() != "image/png" || data == nullptr) return invalid;
  const std::string& base64 = data->as_string();
  // The length limit comes first, so an oversized string is refused before its characters are
  // scanned. The data must also be longer than the PNG prefix itself.
  if (base64.size() > kMaxCaptureImageChars || base64.size() <= kPngBase64Start.size() ||
      !base64.starts_with(kPngBase64Start) || !base64_chars_from(base64, 0)) {
    return invalid;
  }
  const json::Value* capture_id = object.find("captureId");
  // An absent id is accepted, but one of another kind fails the capture instead of being dropped.
  if (capture_id != nullptr && capture_id->kind() != Kind::string) return invalid;

  // The text part carries everything but the image data, which travels in its own part after it.
  json::Object text;
  if (capture_id != nullptr) text.insert_or_assign("captureId", *capture_id);
  text.insert_or_assign("coordinates", json::Value(std::string(kCaptureNote)));
  if (const json::Value* view = object.find("view")) text.insert_or_assign("view", *view);
  text.insert_or_assign("capturedAt", *captured);
  std::vector<ToolContent> parts;
  parts.emplace_back(ToolText{compact(json::Value(std::move(text)))});
  parts.emplace_back(ToolImage{"image/png", base64});
  return parts;
}

std::expected<std::vector<ToolContent>, std::string> overview_parts(const json::Value& value) {
  const std::unexpected<std::string> invalid(
      std::string("The viewer returned an invalid overview."));
  if (value.kind() != Kind::object) return invalid;
  const json::Object& object = value.as_object();
  if (!keys_among(object, {"frames", "window", "view"})) return invalid;
  const json::Value* frames = member(object, "frames", Kind::array);
  const json::Value* window = member(object, "window", Kind::object);
  if (frames == nullptr || window == nullptr) return invalid;
  const json::Array& list = frames->as_array();
  // Allows 1 to 128 frames.
  if (list.empty() || list.size() > kMaxOverviewFrames) return invalid;
  const json::Value* width = window->as_object().find("width");
  const json::Value* center = window->as_object().find("center");
  if (width == nullptr || !width->is_number() || center == nullptr || !center->is_number()) {
    return invalid;
  }

  // Both lists are filled in the same pass, so the nth image part belongs to the nth slice in the
  // text.
  json::Array slices;
  std::vector<ToolContent> images;
  for (const json::Value& frame : list) {
    if (frame.kind() != Kind::object) return invalid;
    const json::Value* slice = frame.as_object().find("slice");
    const json::Value* data = member(frame.as_object(), "data", Kind::string);
    if (slice == nullptr || !slice->is_number() || data == nullptr) return invalid;
    const double number = slice->to_f64();
    // Written as a negation so that NaN fails as well; the comparison with trunc refuses fractions
    // such as 7.5.
    if (!(number > 0) || number != std::trunc(number)) return invalid;
    const std::string& base64 = data->as_string();
    // Five is the four-character JPEG prefix plus at least one more character. The alphabet check
    // starts behind the prefix, which starts_with has already compared.
    if (base64.size() < 5 || base64.size() > kMaxOverviewFrameChars ||
        !base64.starts_with(kJpegBase64Start) ||
        !base64_chars_from(base64, kJpegBase64Start.size())) {
      return invalid;
    }
    json::Object entry;
    entry.insert_or_assign("slice", json::js_number_value(number));
    slices.emplace_back(std::move(entry));
    images.emplace_back(ToolImage{"image/jpeg", base64});
  }
  // Rebuilt from the two checked numbers, so other members of the window are not passed on.
  json::Object window_text;
  window_text.insert_or_assign("width", json::js_number_value(width->to_f64()));
  window_text.insert_or_assign("center", json::js_number_value(center->to_f64()));
  json::Object text;
  text.insert_or_assign("frames", json::Value(std::move(slices)));
  text.insert_or_assign("window", json::Value(std::move(window_text)));
  if (const json::Value* view = object.find("view")) text.insert_or_assign("view", *view);

  std::vector<ToolContent> parts;
  parts.emplace_back(ToolText{compact(json::Value(std::move(text)))});
  for (ToolContent& image : images) parts.push_back(std::move(image));
  return parts;
}

}  // namespace

// Checks the shape alone, not the calendar: a month 13 passes.
bool is_capture_time(std::string_view t) {
  // YYYY-MM-DDTHH:MM, then Z, :SSZ or :SS.f...Z
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd";
  // The extra character leaves room for at least the closing "Z".
  if (t.size() < kShape.size() + 1) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    // A 'd' in the shape stands for a digit; the other characters have to match as they are.
    if (kShape[i] == 'd' ? !is_digit(t[i]) : t[i] != kShape[i]) return false;
  }
  std::string_view rest = t.substr(kShape.size());
  if (rest == "Z") return true;
  if (rest.size() < 4 || rest[0] != ':' || !is_digit(rest[1]) || !is_digit(rest[2])) return false;
  // Drops the colon and the two digits of the seconds: ":09.25Z" becomes ".25Z", and "25" is what
  // the loop below checks.
  rest.remove_prefix(3);
  if (rest == "Z") return true;
  // Three characters are the shortest fraction, as in ".5Z", so a point without digits is refused.
  if (rest.size() < 3 || rest[0] != '.' || rest.back() != 'Z') return false;
  for (char c : rest.substr(1, rest.size() - 2)) {
    if (!is_digit(c)) return false;
  }
  return true;
}

std::expected<std::vector<ToolContent>, std::string> viewer_output_to_content(
    std::string_view name, const json::Value& value) {
  // The two image tools leave before the length test, which their base64 data is not meant to
  // count towards; the text part of a capture is measured in tool_content_to_input_items.
  if (name == "capture_viewport") return capture_parts(value);
  if (name == "capture_series_overview") return overview_parts(value);
  std::string text = compact(value);
  // The limit counts UTF-16 units, not bytes: "é" takes two bytes in UTF-8 but counts once.
  if (text::utf16_length(text) > kMaxToolTextUnits) {
    return std::unexpected(std::string("Viewer result exceeded the conversation limit."));
  }
  std::vector<ToolContent> parts;
  parts.emplace_back(ToolText{std::move(text)});
  return parts;
}

// Keeps the order of the parts. One part over its limit, or an image that is not a PNG, fails the
// whole conversion, and the items built so far are discarded.
std::expected<json::Value, std::string> tool_content_to_input_items(
    const std::vector<ToolContent>& parts) {
  json::Array items;
  for (const ToolContent& part : parts) {
    json::Object item;
    if (const auto* text = std::get_if<ToolText>(&part)) {
      if (text::utf16_length(text->text) > kMaxToolTextUnits) {
        return std::unexpected(std::string("Tool text exceeded the conversation limit."));
      }
      item.insert_or_assign("type", json::Value("input_text"));
      item.insert_or_assign("text", json::Value(text->text));
    } else {
      const auto& image = std::get<ToolImage>(part);
      if (image.mimeType != "image/png" || image.data.size() > kMaxCaptureImageChars) {
        return std::unexpected(std::string("Unsupported viewer output."));
      }
      item.insert_or_assign("type", json::Value("input_image"));
      item.insert_or_assign("image_url", json::Value("data:image/png;base64," + image.data));
      item.insert_or_assign("detail", json::Value("high"));
    }
    items.emplace_back(std::move(item));
  }
  return json::Value(std::move(items));
}

}  // namespace lumivane::core::assistant
