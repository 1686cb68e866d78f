/*
 * Defines small structs and, through specialisations of `Record` and `EnumNames`, tells the JSON
 * framework how to read and write them. The structs hold plain data with defaults; the key names,
 * presence rules and order live in the `fields` tuples. That order is used when writing members,
 * when reading the array form and when choosing which missing field to report, so moving an entry
 * changes results in the tests.
 */
#pragma once

// Small records that exercise every field kind of the record framework.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/json/json.h"

namespace lumivane::json::sample {

struct Ref {
  std::string studyUID, seriesUID, instanceUID;
  std::uint32_t frame = 0;
  // Tests compare whole records, and a defaulted comparison needs one for its members: `Doc`
  // relies on `View`, which relies on this one.
  friend bool operator==(const Ref&, const Ref&) = default;
};

struct Display {
  double width = 0, center = 0, zoom = 0;
  std::array<double, 2> pan{};
  double rotation = 0;
  bool invert = false, flipH = false, flipV = false;
  friend bool operator==(const Display&, const Display&) = default;
};

struct View {
  Ref target;
  std::optional<Display> display;
  friend bool operator==(const View&, const View&) = default;
};

enum class Screen { library, viewer };

// Every presence kind in one record.
struct Doc {
  std::uint32_t version = 0;
  std::optional<Value> scanReview;  // optional, null when absent, may end the array
  Screen screen = Screen::library;
  std::map<std::string, View> views;
  std::vector<View> items;
  std::vector<Value> extras;  // defaulted: absent is empty, null refused
  std::uint8_t active = 0;
  std::int64_t offset = 0;
  friend bool operator==(const Doc&, const Doc&) = default;
};

// Refuses unknown keys; `note` must be present but may be null.
struct Strict {
  std::string id;
  std::optional<std::string> note;
  double value = 0;
  friend bool operator==(const Strict&, const Strict&) = default;
};

}  // namespace lumivane::json::sample

namespace lumivane::json {

template <>
struct Record<sample::Ref> {
  static constexpr std::string_view name = "ImageReference";
  static constexpr auto fields = std::tuple{
      field("studyUID", &sample::Ref::studyUID), field("seriesUID", &sample::Ref::seriesUID),
      field("instanceUID", &sample::Ref::instanceUID), field("frame", &sample::Ref::frame)};
};

template <>
struct Record<sample::Display> {
  using D = sample::Display;
  static constexpr std::string_view name = "Display";
  static constexpr auto fields = std::tuple{
      field("width", &D::width), field("center", &D::center),     field("zoom", &D::zoom),
      field("pan", &D::pan),     field("rotation", &D::rotation), field("invert", &D::invert),
      field("flipH", &D::flipH), field("flipV", &D::flipV)};
};

template <>
struct Record<sample::View> {
  // This name, not the C++ type name, appears in messages, as in "expected struct SavedView".
  static constexpr std::string_view name = "SavedView";
  // An absent display is left out when writing, and `may_end` lets the array form stop after the
  // target.
  static constexpr auto fields =
      std::tuple{field("target", &sample::View::target),
                 optional("display", &sample::View::display, omit_when_absent, may_end)};
};

template <>
struct EnumNames<sample::Screen> {
  // Listed in enumerator order; messages follow it too: "expected `library` or `viewer`".
  static constexpr std::array<std::string_view, 2> names{"library", "viewer"};
};

template <>
struct Record<sample::Doc> {
  using D = sample::Doc;
  static constexpr std::string_view name = "Doc";
  // `scanReview` lacks `omit_when_absent`, so it is written as null. `may_end` in mid-list passes
  // over just that field: `[1]` fills `version`, skips `scanReview`, then fails at `screen` with
  // "invalid length 2".
  static constexpr auto fields =
      std::tuple{field("version", &D::version), optional("scanReview", &D::scanReview, may_end),
                 field("screen", &D::screen),   field("views", &D::views),
                 field("items", &D::items),     defaulted("extras", &D::extras, may_end),
                 field("active", &D::active),   field("offset", &D::offset)};
};

template <>
struct Record<sample::Strict> {
  static constexpr std::string_view name = "Strict";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::refuse;
  // `note` is registered with `field` although its type is optional, which is what makes a missing
  // key an error while null is accepted. `CompactNumber` writes 512.0 as `512`.
  static constexpr auto fields =
      std::tuple{field("id", &sample::Strict::id), field("note", &sample::Strict::note),
                 field<CompactNumber>("value", &sample::Strict::value)};
};

}  // namespace lumivane::json
