/*
 * Sorts read files into studies and series, and finds series that repeat one set of slices over
 * time. `group_series` places files by study UID, then by stack key without the temporal position;
 * `add_group_series` turns each group into one series in phases or, failing that, one series per
 * stack key. Once a study's groups are all done, `merge_gated_series` joins separate series that
 * show one scan at several cardiac percentages. A series in phases holds its instances phase after
 * phase, `slices` at a time, and labels follow that layout. Missing numbers travel as
 * not-a-number.
 */
#include "core/dicom/group.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "core/dicom/decimal_text.h"
#include "core/dicom/stack.h"
#include "core/dicom/tag_rows.h"
#include "protocol/dicom/slice_order.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::dicom {

// The protocol's DICOM records, which this module reads and fills.
using lumivane::dicom::has_usable_plane_geometry;
using lumivane::dicom::Instance;
using lumivane::dicom::SeriesSummary;
using lumivane::dicom::slice_position_along_normal;
using lumivane::dicom::StudySummary;
using lumivane::dicom::TagRow;
using lumivane::dicom::TemporalBasis;
using lumivane::dicom::TemporalGrouping;

namespace {

// Stands for a missing or unreadable number. It equals nothing, not even itself, so test for it
// with `isnan` or `isfinite`.
constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();
// Used both to gather images at one slice location and to match slices between gated series.
constexpr double kLocationTolerance = 0.05;  // millimetres along the normal
constexpr double kOrientationTolerance = 0.001;

bool is_decimal_digit(char c) {
  return c >= '0' && c <= '9';
}

const std::string* tag_value(const ParsedFile& file, std::string_view tag) {
  const TagRow* row = find_tag_row(file.tags, tag);
  return row != nullptr ? &row->value : nullptr;
}

double tag_number(const ParsedFile& file, std::string_view tag) {
  const std::string* value = tag_value(file, tag);
  return value != nullptr ? parse_decimal_text(*value) : kNoNumber;
}

double tag_time(const ParsedFile& file, std::string_view tag) {
  const std::string* value = tag_value(file, tag);
  return value != nullptr ? parse_dicom_time_seconds(*value) : kNoNumber;
}

// The stack key without its last element, the temporal position, so that stacks that
// differ only in it fall into one group.
std::string_view group_key(std::string_view stack_key) {
  // "a|b|2" becomes "a|b|", with the bar kept. A key without a bar, or one whose last element
  // contains '/', is used whole.
  const std::size_t bar = stack_key.rfind('|');
  if (bar == std::string_view::npos) return stack_key;
  if (stack_key.substr(bar + 1).find('/') != std::string_view::npos) return stack_key;
  return stack_key.substr(0, bar + 1);
}

std::vector<Instance> copies(std::span<const ParsedFile* const> files) {
  std::vector<Instance> out;
  out.reserve(files.size());
  for (const ParsedFile* f : files) out.push_back(f->instance);
  return out;
}

// --- temporal phases ---

bool can_have_phases(std::span<const ParsedFile* const> files) {
  // Four images are the least that can pass, such as two slices in two phases.
  if (files.size() <= 3) return false;
  const Instance& first = files.front()->instance;
  return std::all_of(files.begin(), files.end(), [&](const ParsedFile* f) {
    const Instance& i = f->instance;
    if (i.frames != 1 || !has_usable_plane_geometry(i.orientation, i.position)) return false;
    if (i.rows != first.rows || i.columns != first.columns) return false;
    if (i.orientation.size() != first.orientation.size()) return false;
    for (std::size_t k = 0; k < i.orientation.size(); ++k) {
      // The negated `<=` also rejects a not-a-number component. Comparing with the first file, not
      // the previous one, keeps small differences from adding up along the list.
      if (!(std::abs(i.orientation[k] - first.orientation[k]) <= kOrientationTolerance)) {
        return false;
      }
    }
    return true;
  });
}

// floor(x + 0.5) in its shortest decimal form.
std::string rounded(double x) {
  // Halves go up: 2.5 gives 3 and -2.5 gives -2.
  return format_shortest(std::floor(x + 0.5));
}

// `values` must not be empty, or this divides by zero; a phase has at least one slice.
double mean(const std::vector<double>& values) {
  double sum = 0;
  for (const double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// The start time of a phase: the earliest acquisition time (or content time where an
// image has no acquisition time) of its images; not-a-number when one of them has none.
double phase_start(std::span<const ParsedFile* const> phase) {
  double start = std::numeric_limits<double>::infinity();
  for (const ParsedFile* f : phase) {
    // The content time stands in only for an absent or empty acquisition time. An acquisition time
    // that is there but does not parse leaves the whole phase without a start.
    const std::string* acquisition = tag_value(*f, "(0008,0032)");
    const double t = acquisition != nullptr && !acquisition->empty()
                         ? parse_dicom_time_seconds(*acquisition)
                         : tag_time(*f, "(0008,0033)");
    if (std::isnan(t)) return kNoNumber;
    start = std::min(start, t);
  }
  return start;
}

// `order` and `values` run in parallel, phase after phase, so phase k covers entries k × slices up
// to, but not including, (k + 1) × slices. Trigger times are labelled by their mean over the
// phase; other bases prefer elapsed seconds and fall back to a position or a plain count.
std::vector<std::string> phase_labels(TemporalBasis basis, std::size_t slices, std::size_t m,
                                      const std::vector<const ParsedFile*>& order,
                                      const std::vector<double>& values) {
  std::vector<std::string> labels;
  const auto phase_values = [&](std::size_t k) {
    return std::vector<double>(values.begin() + k * slices, values.begin() + (k + 1) * slices);
  };
  if (basis == TemporalBasis::trigger_time) {
    for (std::size_t k = 0; k < m; ++k) labels.push_back(rounded(mean(phase_values(k))) + " ms");
    return labels;
  }
  std::vector<double> starts;
  for (std::size_t k = 0; k < m; ++k) {
    starts.push_back(phase_start(std::span(order).subspan(k * slices, slices)));
  }
  // Elapsed time is used only when each phase has a start and the last is later than the first.
  // Starts of 36000 and 36012.4 seconds give "+0 s" and "+12 s"; equal starts would give labels
  // that say nothing, so they take the fallback.
  const bool timed =
      std::all_of(starts.begin(), starts.end(), [](double s) { return std::isfinite(s); }) &&
      starts.back() > starts.front();
  for (std::size_t k = 0; k < m; ++k) {
    if (timed) {
      labels.push_back("+" + rounded(starts[k] - starts[0]) + " s");
    } else if (basis == TemporalBasis::temporal_position) {
      labels.push_back("T" + rounded(mean(phase_values(k))));
    } else {
      labels.push_back("Phase " + std::to_string(k + 1));
    }
  }
  return labels;
}

// --- the gated merge ---

struct Candidate {
  std::size_t series;  // index in the study's list
  PhasePercent percent;
};

// Numbers are compared as text in the key, so orientations match when they agree at three decimals
// and spacings when they agree at four.
std::string fixed_list(const std::vector<double>& values, int decimals) {
  std::string out;
  for (const double v : values) out += "|" + format_fixed(v, decimals);
  return out;
}

// Series that may be one reconstruction at several cardiac phases share this key.
std::string candidate_key(const SeriesSummary& s) {
  // The series must have an instance. The instance count goes into the key so that members of a
  // set are equally long, which lets `merge_gated_series` compare their slices index by index.
  const Instance& first = s.instances.front();
  std::string key = s.modality + "|" + first.frameOfReference + "|" + std::to_string(first.rows) +
                    "|" + std::to_string(first.columns);
  key += fixed_list(first.orientation, 3) + fixed_list(first.spacing, 4);
  key += "|" + std::to_string(s.instances.size()) + "|";
  bool in_number = false;
  for (const char c : s.description) {
    // A run of digits and dots becomes a single '#', so "CTA 35.5% 0.6mm" and "CTA 70% 0.6mm" both
    // give "CTA #% #mm" and can meet in one set.
    if (is_decimal_digit(c) || c == '.') {
      if (!in_number) key.push_back('#');
      in_number = true;
    } else {
      key.push_back(c);
      in_number = false;
    }
  }
  return key;
}

bool is_trailing_junk(char32_t c) {
  return text::is_white_space(c) || c == ',' || c == '-' || c == ':' || c == ';';
}

// The description without its phase: the text before the number, then the text after
// the '%' from its first white space on, without trailing white space and ",-:;".
std::string base_text(std::string_view description, const PhasePercent& percent) {
  // For "CTA 75%B30 chest" this keeps "CTA ", drops "B30" because it is joined to the percent
  // sign, and appends " chest". Both spaces between the words remain; only the end is trimmed.
  std::string base(description.substr(0, percent.start));
  const std::string_view after = description.substr(percent.end);
  std::size_t pos = 0;
  while (pos < after.size()) {
    // Decoding moves `next` past one character while `pos` stays at its start, so the white space
    // that ends the search is itself kept.
    std::size_t next = pos;
    if (text::is_white_space(text::decode_utf8_lossy(after, next))) break;
    pos = next;
  }
  base += after.substr(pos);
  // Drop trailing characters, whole ones: find where the last kept one ends.
  std::size_t keep = 0;
  for (std::size_t p = 0; p < base.size();) {
    const char32_t c = text::decode_utf8_lossy(base, p);
    // `p` already points past the character just decoded, so `keep` ends after the last character
    // worth keeping. A text made only of white space and such punctuation becomes empty.
    if (!is_trailing_junk(c)) keep = p;
  }
  base.resize(keep);
  return base;
}

// Merges each set of at least three gated reconstructions of one scan into one series.
void merge_gated_series(std::vector<SeriesSummary>& series) {
  std::vector<std::string> keys;
  std::map<std::string, std::vector<Candidate>> sets;
  for (std::size_t k = 0; k < series.size(); ++k) {
    const SeriesSummary& s = series[k];
    // A series already split into phases, or one with a `volumeReason`, takes no part in merging.
    if (s.temporal || s.volumeReason) continue;
    const auto percent = find_phase_percent(s.description);
    if (!percent) continue;
    std::string key = candidate_key(s);
    auto [it, inserted] = sets.try_emplace(key);
    if (inserted) keys.push_back(key);
    it->second.push_back({k, *percent});
  }
  std::vector<bool> removed(series.size(), false);
  for (const std::string& key : keys) {
    std::vector<Candidate> members = sets[key];
    if (members.size() < 3) continue;
    std::stable_sort(members.begin(), members.end(), [](const Candidate& a, const Candidate& b) {
      return a.percent.percent < b.percent.percent;
    });
    bool distinct = true;
    for (std::size_t k = 1; k < members.size(); ++k) {
      // Sorting has put equal percentages next to each other. Two series at 75% make the order of
      // phases ambiguous, so the whole set stays unmerged.
      if (members[k].percent.percent == members[k - 1].percent.percent) distinct = false;
    }
    if (!distinct) continue;
    const SeriesSummary& lowest = series[members.front().series];
    bool aligned = true;
    for (const Candidate& c : members) {
      const auto& instances = series[c.series].instances;
      for (std::size_t k = 0; k < instances.size() && aligned; ++k) {
        // Slice k of each member must lie within the tolerance of slice k of the lowest
        // percentage. One slice out of place, or a not-a-number distance, leaves the set unmerged.
        const double d = slice_position_along_normal(instances[k]) -
                         slice_position_along_normal(lowest.instances[k]);
        if (!(std::abs(d) <= kLocationTolerance)) aligned = false;
      }
    }
    if (!aligned) continue;

    // `lowest` refers to the slot that `merged` replaces below, so everything taken from it must
    // be read before that assignment.
    SeriesSummary merged;
    merged.id = lowest.id + "#phases";
    merged.uid = lowest.uid;
    merged.modality = lowest.modality;
    merged.number = lowest.number;
    merged.volumeReason = lowest.volumeReason;
    // "CTA 30%" with ten members becomes "CTA · 10 phases".
    merged.description = base_text(lowest.description, members.front().percent) + " · " +
                         std::to_string(members.size()) + " phases";
    TemporalGrouping grouping;
    grouping.slices = lowest.instances.size();
    grouping.phases = members.size();
    grouping.basis = TemporalBasis::gated_series;
    // Members are in ascending percentage, so instances and labels come out in the same phase
    // order, with `grouping.slices` instances to a phase.
    for (const Candidate& c : members) {
      const auto& instances = series[c.series].instances;
      merged.instances.insert(merged.instances.end(), instances.begin(), instances.end());
      grouping.labels.push_back(format_shortest(c.percent.percent) + "%");
    }
    merged.frameCount = merged.instances.size();
    merged.temporal = std::move(grouping);
    // Starts at 1 because the first member's slot now holds the merged series. Removal waits until
    // the end, since the candidates refer to series by index.
    for (std::size_t k = 1; k < members.size(); ++k) removed[members[k].series] = true;
    series[members.front().series] = std::move(merged);
  }
  std::vector<SeriesSummary> kept;
  for (std::size_t k = 0; k < series.size(); ++k) {
    if (!removed[k]) kept.push_back(std::move(series[k]));
  }
  series = std::move(kept);
}

// --- grouping ---

struct Group {
  std::string key;
  std::vector<const ParsedFile*> files;
};

// `index` maps a group key to its place in `groups`, which keeps groups in the order their first
// file came. The transparent comparison allows lookup by `string_view` without building a string.
struct StudyGroups {
  std::vector<Group> groups;
  std::map<std::string, std::size_t, std::less<>> index;
};

void add_group_series(const Group& group, std::vector<SeriesSummary>& out) {
  std::vector<std::string_view> stack_keys;
  for (const ParsedFile* f : group.files) {
    // Distinct stack keys in the order first seen. The views point into the files' own strings, so
    // the files must outlive them.
    if (std::find(stack_keys.begin(), stack_keys.end(), f->instance.stackKey) == stack_keys.end()) {
      stack_keys.push_back(f->instance.stackKey);
    }
  }
  if (auto phases = detect_temporal_phases(group.files)) {
    // A group with a single stack key passes it on as the series id; one whose phases span several
    // stack keys takes the shared group key.
    std::string id = stack_keys.size() == 1 ? std::string(stack_keys.front()) : group.key;
    SeriesSummary s = build_series_summary(std::move(id), copies(phases->order));
    // Only the first phase is checked as a volume: the full list comes back to the same slice
    // positions with each phase.
    s.volumeReason = check_volume_geometry(
        std::span(s.instances).first(static_cast<std::size_t>(phases->grouping.slices)));
    s.temporal = std::move(phases->grouping);
    out.push_back(std::move(s));
    return;
  }
  // Without phases the group splits up again, and each stack key gets its own sorted and checked
  // series.
  for (const std::string_view stack_key : stack_keys) {
    std::vector<Instance> stack;
    for (const ParsedFile* f : group.files) {
      if (f->instance.stackKey == stack_key) stack.push_back(f->instance);
    }
    SeriesSummary s = build_series_summary(std::string(stack_key), sort_stack_instances(stack));
    s.volumeReason = check_volume_geometry(s.instances);
    out.push_back(std::move(s));
  }
}

}  // namespace

double parse_dicom_time_seconds(std::string_view input) {
  std::string text;
  for (const char c : input) {
    if (c != ':') text.push_back(c);
  }
  const std::size_t n = text.size();
  const auto digits = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      if (!is_decimal_digit(text[k])) return false;
    }
    return true;
  };
  const auto two = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  // Each length is tested before the digits it covers are read, so the two lambdas never index
  // past the end of the text.
  if (n < 2 || !digits(0, 2)) return kNoNumber;
  const double hours = two(0) * 3600.0;
  if (n == 2) return hours;
  if (n == 3 || n == 5) return kNoNumber;
  if (!digits(2, 4)) return kNoNumber;
  const double minutes = two(2) * 60.0;
  if (n == 4) return hours + minutes;
  if (!digits(4, 6)) return kNoNumber;
  // After six digits only a point with at least one digit behind it may follow; "103015." fails,
  // and so does trailing white space.
  if (n > 6 && (text[6] != '.' || n < 8 || !digits(7, n))) return kNoNumber;
  double seconds = 0;
  std::from_chars(text.data() + 4, text.data() + n, seconds, std::chars_format::fixed);
  return hours + minutes + seconds;
}

// Returns the first number followed by '%', ASCII white space allowed between them, with the byte
// range from the number's first digit to just past the sign. "CTA 0.6mm 35.5 %" gives 35.5 with
// start 10 and end 16; 0.6 is passed over because "mm" follows it.
std::optional<PhasePercent> find_phase_percent(std::string_view text) {
  const auto is_ascii_space = [](char c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_decimal_digit(text[i])) continue;
    std::size_t j = i;
    while (j < text.size() && is_decimal_digit(text[j])) ++j;
    // A point belongs to the number only when a digit follows it. After a failed try the search
    // resumes one character on, so "1.2.5%" yields 2.5.
    if (j + 1 < text.size() && text[j] == '.' && is_decimal_digit(text[j + 1])) {
      ++j;
      while (j < text.size() && is_decimal_digit(text[j])) ++j;
    }
    std::size_t k = j;
    while (k < text.size() && is_ascii_space(text[k])) ++k;
    if (k < text.size() && text[k] == '%') {
      double value = 0;
      std::from_chars(text.data() + i, text.data() + j, value, std::chars_format::fixed);
      return PhasePercent{value, i, k + 1};
    }
  }
  return std::nullopt;
}

double temporal_basis_value(TemporalBasis basis, const ParsedFile& instance) {
  switch (basis) {
    case TemporalBasis::temporal_position:
      return tag_number(instance, "(0020,0100)");
    case TemporalBasis::trigger_time:
      return tag_number(instance, "(0018,1060)");
    case TemporalBasis::acquisition_number:
      return tag_number(instance, "(0020,0012)");
    case TemporalBasis::acquisition_time:
      return tag_time(instance, "(0008,0032)");
    case TemporalBasis::content_time:
      return tag_time(instance, "(0008,0033)");
    case TemporalBasis::instance_number: {
      const double n = instance.instance.instanceNumber;
      // An instance number of 0 counts as missing, which rules this basis out for the group.
      return n == 0 ? kNoNumber : n;
    }
    case TemporalBasis::gated_series:
      // This basis is never read from one file; it is set only when separate series are merged.
      return kNoNumber;
  }
  return kNoNumber;
}

// Gathers the images by slice location, requires the same number m at each, and looks for a tag
// that orders the m images there. Phase k then takes the k-th image of each location. Trigger
// times of 0 and 400 at one slice and 10 and 410 at the next give phases {0, 10} and {400, 410},
// labelled "5 ms" and "405 ms".
std::optional<TemporalPhases> detect_temporal_phases(std::span<const ParsedFile* const> instances) {
  if (!can_have_phases(instances)) return std::nullopt;
  struct Placed {
    const ParsedFile* file;
    double position;
  };
  std::vector<Placed> sorted;
  for (const ParsedFile* f : instances) {
    sorted.push_back({f, slice_position_along_normal(f->instance)});
  }
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Placed& a, const Placed& b) { return a.position < b.position; });

  std::vector<std::vector<const ParsedFile*>> locations;
  double location_start = 0;
  for (const Placed& p : sorted) {
    // Distance is measured from the location's first image, not the previous one, so a run of
    // small steps cannot stretch a location: 0, 0.03 and 0.06 give {0, 0.03} and {0.06}.
    if (locations.empty() || !(std::abs(p.position - location_start) < kLocationTolerance)) {
      locations.emplace_back();
      location_start = p.position;
    }
    locations.back().push_back(p.file);
  }
  const std::size_t m = locations.front().size();
  // One image per location is an ordinary stack. Below, a location with more or fewer images than
  // the first rules phases out altogether.
  if (m <= 1) return std::nullopt;
  for (const auto& location : locations) {
    if (location.size() != m) return std::nullopt;
  }

  // Bases are tried in the enum's numeric order and the first usable one wins, so reordering
  // `TemporalBasis` changes which tag decides the phases.
  for (int b = 0; b <= static_cast<int>(TemporalBasis::instance_number); ++b) {
    const auto basis = static_cast<TemporalBasis>(b);
    struct Valued {
      const ParsedFile* file;
      double value;
    };
    bool usable = true;
    std::vector<std::vector<Valued>> valued;
    for (const auto& location : locations) {
      std::vector<Valued> v;
      for (const ParsedFile* f : location) {
        const double value = temporal_basis_value(basis, *f);
        // A single image without a finite value rejects the basis for the whole group, not just
        // for its location.
        if (!std::isfinite(value)) usable = false;
        v.push_back({f, value});
      }
      valued.push_back(std::move(v));
    }
    if (!usable) continue;
    for (auto& location : valued) {
      std::stable_sort(location.begin(), location.end(), [](const Valued& x, const Valued& y) {
        if (x.value != y.value) return x.value < y.value;
        return x.file->instance.instanceNumber < y.file->instance.instanceNumber;
      });
      for (std::size_t k = 1; k < location.size(); ++k) {
        // Equal values at one location would leave open which image belongs to which phase, so the
        // next basis is tried.
        if (location[k].value == location[k - 1].value) usable = false;
      }
    }
    if (!usable) continue;

    TemporalPhases phases;
    std::vector<double> values;
    // Phases form the outer loop and locations the inner one, which gives the layout that
    // `phase_labels` and `add_group_series` cut by `slices`.
    for (std::size_t k = 0; k < m; ++k) {
      for (const auto& location : valued) {
        phases.order.push_back(location[k].file);
        values.push_back(location[k].value);
      }
    }
    phases.grouping.slices = locations.size();
    phases.grouping.phases = m;
    phases.grouping.basis = basis;
    phases.grouping.labels = phase_labels(basis, locations.size(), m, phases.order, values);
    return phases;
  }
  return std::nullopt;
}

// The instances must already be in their final order: the series' UID, modality, number and
// description come from the first one. Without a description it is named like "CT series 4".
SeriesSummary build_series_summary(std::string id, std::vector<Instance> instances) {
  LUMIVANE_ASSERT(!instances.empty());
  const Instance& first = instances.front();
  SeriesSummary s;
  s.id = std::move(id);
  s.uid = first.seriesUID;
  s.modality = first.modality;
  s.number = first.seriesNumber;
  s.description = !first.seriesDescription.empty()
                      ? first.seriesDescription
                      : first.modality + " series " + format_shortest(first.seriesNumber);
  // Frames are summed before the list is moved into the summary, which leaves `instances` without
  // its elements.
  for (const Instance& i : instances) s.frameCount += i.frames;
  s.instances = std::move(instances);
  return s;
}

// The lookup maps hold views, and the groups hold pointers, into the two input spans, so both must
// stay unchanged during the call. The returned studies hold copies of the instances.
std::vector<StudySummary> group_series(std::span<const ParsedFile> instances,
                                       std::span<const StudyRow> study_rows) {
  std::map<std::string_view, const StudyRow*> rows;
  // When several rows share a study UID, the first one counts.
  for (const StudyRow& row : study_rows) rows.try_emplace(row.study_uid, &row);

  std::vector<StudySummary> studies;
  std::vector<StudyGroups> groups;
  std::map<std::string_view, std::size_t> study_index;
  for (const ParsedFile& file : instances) {
    const Instance& i = file.instance;
    // The map stores an index rather than a pointer because `studies` moves its elements as it
    // grows. `studies` and `groups` gain an entry together, so one index serves both.
    auto [it, inserted] = study_index.try_emplace(i.studyUID, studies.size());
    if (inserted) {
      StudySummary study;
      study.id = i.studyUID;
      const auto row = rows.find(i.studyUID);
      const StudyRow* r = row != rows.end() ? row->second : nullptr;
      // The study row's description comes before the file's own, and "CT study" is the form used
      // when both are empty. Patient and date come from the study's first file; later files add
      // only their modality and their place in a group.
      if (r != nullptr && !r->description.empty()) {
        study.description = r->description;
      } else if (!i.studyDescription.empty()) {
        study.description = i.studyDescription;
      } else {
        study.description = i.modality + " study";
      }
      study.patientName = i.patientName;
      study.patientId = i.patientId;
      study.date = i.studyDate;
      if (r != nullptr) study.exampleId = r->example_id;
      studies.push_back(std::move(study));
      groups.emplace_back();
    }
    StudySummary& study = studies[it->second];
    if (std::find(study.modalities.begin(), study.modalities.end(), i.modality) ==
        study.modalities.end()) {
      study.modalities.push_back(i.modality);
    }
    StudyGroups& g = groups[it->second];
    const std::string_view key = group_key(i.stackKey);
    auto found = g.index.find(key);
    if (found == g.index.end()) {
      found = g.index.emplace(std::string(key), g.groups.size()).first;
      g.groups.push_back({std::string(key), {}});
    }
    g.groups[found->second].files.push_back(&file);
  }

  for (std::size_t k = 0; k < studies.size(); ++k) {
    std::vector<SeriesSummary>& series = studies[k].series;
    for (const Group& group : groups[k].groups) add_group_series(group, series);
    merge_gated_series(series);
    // The stable sort keeps series with equal numbers in the order their groups first appeared.
    std::stable_sort(
        series.begin(), series.end(),
        [](const SeriesSummary& a, const SeriesSummary& b) { return a.number < b.number; });
  }
  return studies;
}

}  // namespace lumivane::core::dicom
