#pragma once

// Locating one frame of one image in the library's studies, and the label by which a
// report request names that image ("series 3, image 42").
//
// The lookup works on the library's own study records through the members it needs,
// so that the library's `StudySummary` list serves as it stands:
//   study:    `id` (the study UID) and `series`, a list of series records;
//   series:   `number` (the Series Number, a 64-bit float) and `instances`, in stored order;
//   instance: `sopUID`, `seriesUID` and `frames` (its frame count).
// The image reference needs `studyUID`, `seriesUID`, `instanceUID` and `frame` (from 1).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>

namespace lumivane::report {

template <class I>
concept LibraryInstance = requires(const I& i) {
  { i.sopUID } -> std::convertible_to<std::string_view>;
  { i.seriesUID } -> std::convertible_to<std::string_view>;
  { i.frames } -> std::convertible_to<std::uint64_t>;
};

template <class S>
concept LibrarySeries = requires(const S& s) {
  { s.number } -> std::convertible_to<double>;
  requires std::ranges::forward_range<decltype(s.instances)>;
  requires LibraryInstance<std::ranges::range_value_t<decltype(s.instances)>>;
};

template <class S>
concept LibraryStudy = requires(const S& s) {
  { s.id } -> std::convertible_to<std::string_view>;
  requires std::ranges::forward_range<decltype(s.series)>;
  requires LibrarySeries<std::ranges::range_value_t<decltype(s.series)>>;
};

template <class R>
concept ImageReferenceLike = requires(const R& r) {
  { r.studyUID } -> std::convertible_to<std::string_view>;
  { r.seriesUID } -> std::convertible_to<std::string_view>;
  { r.instanceUID } -> std::convertible_to<std::string_view>;
  { r.frame } -> std::convertible_to<std::uint64_t>;
};

template <LibraryStudy Study>
using SeriesOf = std::ranges::range_value_t<decltype(Study::series)>;

template <LibraryStudy Study>
using InstanceOf = std::ranges::range_value_t<decltype(SeriesOf<Study>::instances)>;

// Where a referenced frame lies: its study, series and instance (pointing into the
// studies given to the lookup), the series' 0-based place in the study and the frame's
// 0-based place among all frames of the series.
template <LibraryStudy Study>
struct LibraryImage {
  const Study* study = nullptr;
  const SeriesOf<Study>* series = nullptr;
  const InstanceOf<Study>* instance = nullptr;
  std::size_t series_index = 0;
  std::uint64_t frame_index = 0;
};

// The frame that `ref` names: the first study whose id is the study UID, the first of
// its series holding an instance with the SOP instance UID and the series UID, and a
// frame from 1 to that instance's frame count; none otherwise.
template <LibraryStudy Study, ImageReferenceLike Ref>
std::optional<LibraryImage<Study>> find_library_image(std::span<const Study> studies,
                                                      const Ref& ref) {
  for (const Study& study : studies) {
    if (std::string_view(study.id) != std::string_view(ref.studyUID)) continue;
    std::size_t series_index = 0;
    for (const auto& series : study.series) {
      std::uint64_t before = 0;
      for (const auto& instance : series.instances) {
        if (std::string_view(instance.sopUID) == std::string_view(ref.instanceUID) &&
            std::string_view(instance.seriesUID) == std::string_view(ref.seriesUID)) {
          const std::uint64_t frame = ref.frame, frames = instance.frames;
          if (frame == 0 || frame > frames) return std::nullopt;
          return LibraryImage<Study>{&study, &series, &instance, series_index, before + frame - 1};
        }
        before += static_cast<std::uint64_t>(instance.frames);
      }
      ++series_index;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// A positive, finite series number in its shortest decimal form without exponent ("3",
// "2.5"); none for zero, negative and non-finite numbers.
std::optional<std::string> series_number_text(double number);

// "series S, image I" for the referenced frame: S the series number when it is a
// positive number, else the series' 1-based place in its study; I the frame's 1-based
// place in the series. None without a reference or when it names no frame.
template <LibraryStudy Study, ImageReferenceLike Ref>
std::optional<std::string> format_image_label(std::span<const Study> studies,
                                              const std::optional<Ref>& ref) {
  if (!ref) return std::nullopt;
  const auto found = find_library_image(studies, *ref);
  if (!found) return std::nullopt;
  std::optional<std::string> series = series_number_text(found->series->number);
  if (!series) series = std::to_string(found->series_index + 1);
  return "series " + *series + ", image " + std::to_string(found->frame_index + 1);
}

}  // namespace lumivane::report
