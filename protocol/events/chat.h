#pragma once

// Payloads of the assistant's events: each step of a chat turn ("chat-event"), a tool
// call handed to the viewer ("viewer-tool") and the withdrawal of a call that nobody
// waits for any more ("viewer-tool-cancel"). The page parses them, so every key, tag
// text and absent value here is part of its interface.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "protocol/events/event.h"
#include "protocol/json/json.h"

namespace lumivane::events {

enum class ToolStatus : std::uint8_t { running, done, error };

// How a chat message was handled: a direct viewer operation, a description of the
// current image, a targeted search through the images, or the general model-and-tool
// loop.
enum class ChatRoute : std::uint8_t { action, describe, explore, veltra };

// The steps of a chat turn; each is written with its tag under "type" first.
namespace chat_event {

struct Text {
  std::string delta;  // the next piece of the answer text
};

struct Tool {
  std::string id;  // the tool call's identifier
  std::string name;
  std::string title;
  ToolStatus status = ToolStatus::running;
  std::optional<std::string> detail;  // left out when absent
};

struct Deciding {};

struct Route {
  ChatRoute route = ChatRoute::action;
  double confidence = 0;  // null when not finite
  std::uint64_t latencyMs = 0;
};

// One image reviewed during a targeted search.
struct Review {
  std::string seriesId;
  std::uint32_t slice = 0;  // the image within the series
  double relevance = 0;     // null when not finite
  std::string summary;
  std::vector<std::string> findings;
};

// The triage of a series' images.
struct Triage {
  std::uint32_t frames = 0;  // images triaged
  std::vector<std::uint32_t> picked;
  std::optional<double> present;  // the presence score; null when absent or not finite
  std::uint64_t latencyMs = 0;
};

struct Done {};

struct Error {
  std::string message;  // the sentence for the user
};

}  // namespace chat_event

using ChatEvent =
    std::variant<chat_event::Text, chat_event::Tool, chat_event::Deciding, chat_event::Route,
                 chat_event::Review, chat_event::Triage, chat_event::Done, chat_event::Error>;

// The payload of "viewer-tool". `args` is written exactly as given: the value that was
// validated against the tool's schema.
struct ViewerToolCall {
  std::string id;  // "call-" and a running number; the viewer answers with it
  std::string name;
  json::Value args;
};

// The payload of "viewer-tool-cancel": the object {"id": ...}, never a bare string.
struct ViewerToolCancel {
  std::string id;
};

Event serialize_chat_event(EventName<ChatEvent> event, const ChatEvent& chat_event);
Event serialize_viewer_tool_call(EventName<ViewerToolCall> event, const ViewerToolCall& call);
Event serialize_viewer_tool_cancel(EventName<ViewerToolCancel> event, std::string_view call_id);

// Append the key and the tag text: "status":"running", "route":"explore".
void write_tool_status(json::Writer& w, ToolStatus status);
void write_chat_route(json::Writer& w, ChatRoute route);

}  // namespace lumivane::events

namespace lumivane::json {

template <>
struct EnumNames<events::ToolStatus> {
  static constexpr std::array<std::string_view, 3> names{"running", "done", "error"};
};

template <>
struct EnumNames<events::ChatRoute> {
  static constexpr std::array<std::string_view, 4> names{"action", "describe", "explore", "veltra"};
};

template <>
struct Record<events::chat_event::Text> {
  using E = events::chat_event::Text;
  static constexpr std::string_view name = "Text", tag = "text";
  static constexpr auto fields = std::tuple{field("delta", &E::delta)};
};

template <>
struct Record<events::chat_event::Tool> {
  using E = events::chat_event::Tool;
  static constexpr std::string_view name = "Tool", tag = "tool";
  static constexpr auto fields =
      std::tuple{field("id", &E::id), field("name", &E::name), field("title", &E::title),
                 field("status", &E::status), optional("detail", &E::detail, omit_when_absent)};
};

template <>
struct Record<events::chat_event::Deciding> {
  static constexpr std::string_view name = "Deciding", tag = "deciding";
  static constexpr auto fields = std::tuple{};
};

template <>
struct Record<events::chat_event::Route> {
  using E = events::chat_event::Route;
  static constexpr std::string_view name = "Route", tag = "route";
  static constexpr auto fields =
      std::tuple{field("route", &E::route), field("confidence", &E::confidence),
                 field("latencyMs", &E::latencyMs)};
};

template <>
struct Record<events::chat_event::Review> {
  using E = events::chat_event::Review;
  static constexpr std::string_view name = "Review", tag = "review";
  static constexpr auto fields = std::tuple{
      field("seriesId", &E::seriesId), field("slice", &E::slice), field("relevance", &E::relevance),
      field("summary", &E::summary), field("findings", &E::findings)};
};

template <>
struct Record<events::chat_event::Triage> {
  using E = events::chat_event::Triage;
  static constexpr std::string_view name = "Triage", tag = "triage";
  static constexpr auto fields =
      std::tuple{field("frames", &E::frames), field("picked", &E::picked),
                 optional("present", &E::present), field("latencyMs", &E::latencyMs)};
};

template <>
struct Record<events::chat_event::Done> {
  static constexpr std::string_view name = "Done", tag = "done";
  static constexpr auto fields = std::tuple{};
};

template <>
struct Record<events::chat_event::Error> {
  using E = events::chat_event::Error;
  static constexpr std::string_view name = "Error", tag = "error";
  static constexpr auto fields = std::tuple{field("message", &E::message)};
};

template <>
struct Codec<events::ChatEvent>
    : events::TaggedUnionCodec<events::chat_event::Text, events::chat_event::Tool,
                               events::chat_event::Deciding, events::chat_event::Route,
                               events::chat_event::Review, events::chat_event::Triage,
                               events::chat_event::Done, events::chat_event::Error> {
  static constexpr std::string_view name = "ChatEvent";
};

template <>
struct Record<events::ViewerToolCall> {
  using E = events::ViewerToolCall;
  static constexpr std::string_view name = "ViewerToolCall";
  static constexpr auto fields =
      std::tuple{field("id", &E::id), field("name", &E::name), field("args", &E::args)};
};

template <>
struct Record<events::ViewerToolCancel> {
  static constexpr std::string_view name = "ViewerToolCancel";
  static constexpr auto fields = std::tuple{field("id", &events::ViewerToolCancel::id)};
};

}  // namespace lumivane::json

LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::chat_event::Text);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::chat_event::Tool);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::chat_event::Deciding);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::chat_event::Route);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::chat_event::Review);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::chat_event::Triage);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::chat_event::Done);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::chat_event::Error);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::ViewerToolCall);
LUMIVANE_JSON_EXTERN_RECORD(::lumivane::events::ViewerToolCancel);
