#pragma once

// What the viewer shows of the library: its flat list of instances grouped into studies,
// each with its series, where a series is one regular stack, a dynamic series with
// temporal phases, or a set of cardiac-gated reconstructions merged into one series
// with phases. Pure functions of their inputs.
//
// The lookup of one frame in the grouped result is `report::find_library_image`
// (protocol/report/image_label.h), which takes the `StudySummary` list as it stands.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dicom/parse.h"
#include "protocol/dicom/library_listing.h"

namespace lumivane::core::dicom {

// The protocol's DICOM records, which this module reads and fills.
using lumivane::dicom::Instance;
using lumivane::dicom::SeriesSummary;
using lumivane::dicom::StudySummary;
using lumivane::dicom::TemporalBasis;
using lumivane::dicom::TemporalGrouping;

// One row of the catalogue's study table: what the user or an example study set for a
// study beside its images.
struct StudyRow {
  std::string study_uid;
  std::string description;
  std::optional<std::string> example_id;
};

// The studies of `instances` (each with its tag rows, in catalogue order) in order of
// first appearance, each with its series sorted by series number (stable). Never fails.
std::vector<StudySummary> group_series(std::span<const ParsedFile> instances,
                                       std::span<const StudyRow> study_rows);

// A series of `instances` (at least one, in series order) with the given id: uid,
// modality and number of the first instance; its series description, or
// "{modality} series {number}"; the sum of the frames. No volume reason, no phases.
SeriesSummary build_series_summary(std::string id, std::vector<Instance> instances);

// The phases of a dynamic series and its instances in phase order: phase after phase,
// each in ascending slice position.
struct TemporalPhases {
  TemporalGrouping grouping;
  std::vector<const ParsedFile*> order;
};

// The phases among `instances`, or none: more than 3 single-frame images of one size and
// orientation with usable plane geometry, whose slice locations (positions within 0.05)
// hold equally many images, more than one each, told apart within every location by the
// first basis (temporal position, trigger time, acquisition number, acquisition time,
// content time, instance number) whose values are finite and distinct there.
std::optional<TemporalPhases> detect_temporal_phases(std::span<const ParsedFile* const> instances);

// The value by which `basis` tells the phases apart, from the tag rows (an absent tag,
// or an instance number of 0, gives not-a-number; gated-series always does).
double temporal_basis_value(TemporalBasis basis, const ParsedFile& instance);

// A DICOM time (HH, HHMM, HHMMSS or HHMMSS.F…, colons ignored) in seconds since
// midnight; not-a-number for any other form. Hours, minutes and seconds are not range
// checked.
double parse_dicom_time_seconds(std::string_view text);

// The first number followed by '%' (white space between allowed) in a description: its
// value, the byte offset of its first digit and the offset after the '%'.
struct PhasePercent {
  double percent = 0;
  std::size_t start = 0;
  std::size_t end = 0;
};
std::optional<PhasePercent> find_phase_percent(std::string_view text);

}  // namespace lumivane::core::dicom
