/*
 * Turns the JSON result of a segmentation or of an abdominal screening into a short English
 * answer. Both entry points read the members they use before they choose any wording, and fall
 * back to "Done." when one of these has the wrong form, so no half-read result reaches the user. A
 * segmentation's entries become StructureFinding records, and their number and kind then choose
 * between the bone-density, muscle-density, list and sentence-per-structure forms. The functions
 * share no state and work from their arguments alone.
 */
#include "core/assistant/structure_answers.h"

#include <cmath>
#include <variant>

#include "core/ai/json_access.h"
#include "core/orvex/orvex_service.h"
#include "protocol/text/case.h"
#include "protocol/text/js_number.h"

namespace lumivane::core::assistant {

namespace {

using json::Value;
using Kind = json::Value::Kind;

// How an optional member reads: its value, missing, or a form that spoils the result.
struct Invalid {};
// The outer variant separates a spoiled member from a readable one, the inner optional a missing
// number from a present one, so "absent" and "wrong" stay distinct up to the caller.
template <typename T>
using Read = std::variant<std::optional<T>, Invalid>;

template <typename T>
bool is_invalid(const Read<T>& r) {
  return std::holds_alternative<Invalid>(r);
}
template <typename T>
std::optional<T> value_of(const Read<T>& r) {
  // std::get throws when the read holds Invalid, so callers test is_invalid first.
  return std::get<std::optional<T>>(r);
}

// A number member; `null_is_missing` tells whether null reads as missing or spoils it.
Read<double> read_number(const Value& object, std::string_view key, bool null_is_missing) {
  const Value* v = ai::member(object, key);
  if (v == nullptr) return std::optional<double>();
  if (v->is_null() && null_is_missing) return std::optional<double>();
  // A null that does not count as missing ends here and spoils the read.
  if (!v->is_number()) return Invalid{};
  return std::optional<double>(v->to_f64());
}

// The name and `found` are required. The other members may be absent, but one that is present with
// the wrong kind rejects the entry, and with it the caller's whole result.
std::optional<StructureFinding> read_structure_finding(const Value& v) {
  if (v.kind() != Kind::object) return std::nullopt;
  const std::string* name = ai::string_member(v, "structure");
  const std::optional<bool> found = ai::as_bool(ai::member(v, "found"));
  if (name == nullptr || !found) return std::nullopt;
  StructureFinding s;
  s.structure = *name;
  s.found = *found;
  // volumeMl and interiorMeanHu may be left out but not sent as null; the other three take null as
  // missing.
  const Read<double> volume = read_number(v, "volumeMl", false);
  const Read<double> mean = read_number(v, "meanHu", true);
  const Read<double> interior = read_number(v, "interiorMeanHu", false);
  const Read<double> fat = read_number(v, "interiorFatPercent", true);
  const Read<double> largest = read_number(v, "largestOnImage", true);
  for (const Read<double>* r : {&volume, &mean, &interior, &fat, &largest})
    if (is_invalid(*r)) return std::nullopt;
  s.volumeMl = value_of(volume);
  s.meanHu = value_of(mean);
  s.interiorMeanHu = value_of(interior);
  s.interiorFatPercent = value_of(fat);
  s.largestOnImage = value_of(largest);
  // A null `images` is not treated as absent: it is of the wrong kind and rejects the entry. The
  // same holds for `partial` below.
  if (const Value* images = ai::member(v, "images")) {
    if (images->kind() != Kind::string) return std::nullopt;
    s.images = images->as_string();
  }
  if (const Value* partial = ai::member(v, "partial")) {
    if (partial->kind() != Kind::boolean) return std::nullopt;
    s.partial = partial->as_bool();
  }
  return s;
}

// `showing`: null gives no image; an object with number members `of` and `image` gives
// the image; anything else (an absent member included) spoils the result.
Read<double> read_showing_image(const Value* showing) {
  if (showing == nullptr) return Invalid{};
  if (showing->is_null()) return std::optional<double>();
  const Value* of = ai::member(showing, "of");
  const Value* image = ai::member(showing, "image");
  // `of` has to be a number although its value is not passed on.
  if (of == nullptr || !of->is_number() || image == nullptr || !image->is_number())
    return Invalid{};
  return std::optional<double>(image->to_f64());
}

// " Showing image N." for a structure largest on an image other than 0: the showing
// image when there is one, else that image.
std::string largest_image_text(const std::optional<double>& largest,
                               const std::optional<double>& showing) {
  // A missing or zero `largest` suppresses the sentence even when `showing` has an image. With
  // largest 57 and showing 60 the text names image 60; without a showing image it names 57.
  if (!largest || *largest == 0) return "";
  return " Showing image " + text::format_js_number(showing.value_or(*largest)) + ".";
}

// The limits belong to the outer bands: exactly 110 falls in the lowest, 110.5 in the middle one,
// exactly 160 in the highest.
std::string bone_density_band(double hu) {
  if (hu <= 110) return "at or below 110 HU, which suggests osteoporosis";
  if (hu < 160)
    return "between 110 and 160 HU, an indeterminate range where low bone density is possible";
  return "at or above 160 HU, which makes osteoporosis unlikely";
}

// Reads interiorMeanHu without a test, so the caller has to make sure it is set.
std::string bone_density_answer(const StructureFinding& s, const std::optional<double>& showing) {
  return "The " + s.structure + " interior measures " + text::format_js_number(*s.interiorMeanHu) +
         " HU, " + bone_density_band(*s.interiorMeanHu) +
         " (Vandrel thresholds for L1 on CT). It is highlighted." +
         largest_image_text(s.largestOnImage, showing) +
         " Contrast raises the value; this is a screening flag, not a DXA.";
}

// Needs at least one muscle, because the first decides whether an image is named, and an interior
// mean on each one. collect_paraspinal_muscle_structures provides the second; the caller checks
// the first.
std::string muscle_density_answer(const std::vector<const StructureFinding*>& muscles,
                                  const std::optional<double>& showing) {
  std::string listed;
  for (const StructureFinding* m : muscles) {
    listed += (listed.empty() ? "" : "; ") + text::to_lower(m->structure) + " " +
              text::format_js_number(*m->interiorMeanHu) + " HU with " +
              text::format_js_number(m->interiorFatPercent.value_or(0)) + "% fat-density voxels";
  }
  return "Muscle density: " + listed +
         ". Lower density and more fat mean more fat infiltration; there is no single cutoff, so "
         "compare with age and sex norms. They are highlighted." +
         largest_image_text(muscles.front()->largestOnImage, showing);
}

std::string found_list_answer(const std::vector<StructureFinding>& structures) {
  std::vector<const std::string*> names;
  for (const StructureFinding& s : structures)
    if (s.found) names.push_back(&s.structure);
  if (names.empty()) return "TotalSegmentator did not find these structures in this series.";
  if (names.size() == 1)
    return "TotalSegmentator found 1 structures: " + *names.front() +
           ". They are highlighted in color.";
  std::string listed;
  // Joins all names but the last with commas, and the last follows " and ": four names read "A, B,
  // C and D".
  for (std::size_t i = 0; i + 1 < names.size(); ++i) listed += (i == 0 ? "" : ", ") + *names[i];
  return "TotalSegmentator found " + std::to_string(names.size()) + " structures: " + listed +
         " and " + *names.back() + ". They are highlighted in color.";
}

std::string few_structures_answer(const std::vector<StructureFinding>& structures,
                                  const std::optional<double>& showing) {
  std::string answer;
  const StructureFinding* largest = nullptr;
  for (const StructureFinding& s : structures) {
    std::string sentence = describe_structure(s);
    // A sentence for a structure that was not found arrives without its period; the test keeps the
    // others from getting a second one.
    if (!sentence.ends_with('.')) sentence += '.';
    answer += (answer.empty() ? "" : " ") + sentence;
    // Holds the first found entry in input order; no sizes are compared. When nothing was found it
    // stays null and the image is named without the "where" clause.
    if (largest == nullptr && s.found) largest = &s;
  }
  if (!showing) return answer;
  return answer + " Showing image " + text::format_js_number(*showing) +
         (largest ? ", where the " + text::to_lower(largest->structure) + " is largest" : "") + ".";
}

// Each entry written "finding (organ, score)", or none when one breaks the form.
std::optional<std::vector<std::string>> screening_entries(const Value& list) {
  std::optional<std::vector<orvex::FlaggedFinding>> scores = orvex::read_finding_scores(list);
  if (!scores) return std::nullopt;
  std::vector<std::string> out;
  for (const orvex::FlaggedFinding& s : *scores)
    out.push_back(text::to_lower(s.finding) + " (" + text::to_lower(s.organ) + ", " + s.score +
                  ")");
  return out;
}

// Entries past the fourth are dropped without a trace here, so a caller that wants them mentioned
// has to count them itself.
std::string first_four(const std::vector<std::string>& entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size() && i < 4; ++i)
    out += (i == 0 ? "" : ", ") + entries[i];
  return out;
}

}  // namespace

// Works on the text of the absolute value, so that a minus sign is not counted as a digit. A comma
// goes before a digit when the number of characters left is a multiple of three: in "1234567" that
// is at index 1 (six left) and index 4 (three left). The `i >= 1` test keeps "123456" from
// starting with a comma. A decimal point would be counted like a digit, so the input has to be
// whole.
std::string format_grouped_integer(double x) {
  const std::string t = text::format_js_number(std::fabs(x));
  std::string out = x < 0 ? "-" : "";
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (i >= 1 && (t.size() - i) % 3 == 0) out += ',';
    out += t[i];
  }
  return out;
}

std::string describe_structure(const StructureFinding& s) {
  const std::string name = text::to_lower(s.structure);
  if (!s.found) return "TotalSegmentator did not find the " + name + " in this series";
  const double v = s.volumeMl.value_or(0);
  // Rounds halves up: 12.5 gives 13 and 12.4 gives 12. Testing the fraction by itself avoids the
  // rounding error of flooring v + 0.5, which would turn 0.49999999999999994 into 1.
  const double whole = std::floor(v) + (v - std::floor(v) >= 0.5 ? 1 : 0);
  std::string images = "undefined";
  if (s.images) {
    images = *s.images;
    // Replaces the first hyphen with an en dash, so "12-40" is set as a range; a text without a
    // hyphen stays as it is.
    if (const std::size_t dash = images.find('-'); dash != std::string::npos)
      images.replace(dash, 1, "\u2013");
  }
  return "The " + name + " measures " + format_grouped_integer(whole) + " mL" +
         (s.meanHu ? " (mean " + text::format_js_number(*s.meanHu) + " HU)" : "") +
         " and spans images " + images + "; it is highlighted." +
         (s.partial ? " It extends beyond the scanned range, so that volume is partial." : "");
}

// The pointers refer to elements of `structures`, so that vector has to outlive the result and
// must not be changed meanwhile. The name is matched by its ending, which lets a side stand in
// front of it.
std::vector<const StructureFinding*> collect_paraspinal_muscle_structures(
    const std::vector<StructureFinding>& structures) {
  std::vector<const StructureFinding*> out;
  for (const StructureFinding& s : structures) {
    if (s.found && s.structure.ends_with("paraspinal muscle") && s.interiorMeanHu)
      out.push_back(&s);
  }
  return out;
}

std::string describe_structure_findings(const std::optional<json::Value>& result) {
  constexpr std::string_view kDone = "Done.";
  if (!result) return std::string(kDone);
  const json::Array* listed = ai::array_member(*result, "structures");
  if (listed == nullptr) return std::string(kDone);
  const Read<double> showing = read_showing_image(ai::member(*result, "showing"));
  if (is_invalid(showing)) return std::string(kDone);
  const std::optional<double> image = value_of(showing);
  std::vector<StructureFinding> structures;
  for (const Value& v : *listed) {
    std::optional<StructureFinding> s = read_structure_finding(v);
    if (!s) return std::string(kDone);
    structures.push_back(std::move(*s));
  }

  // A lone vertebra without an interior density, or one that was not found, falls through to the
  // general sentences at the end.
  if (structures.size() == 1) {
    const StructureFinding& s = structures.front();
    if (s.structure.ends_with("vertebra") && s.found && s.interiorMeanHu)
      return bone_density_answer(s, image);
  }
  const std::vector<const StructureFinding*> muscles =
      collect_paraspinal_muscle_structures(structures);
  // The summary is used when all entries qualify; one other organ, or one muscle that was not
  // found, leads to the general forms instead. The empty test matters because an empty list also
  // has equal sizes, and the answer reads the first muscle.
  if (!muscles.empty() && muscles.size() == structures.size())
    return muscle_density_answer(muscles, image);
  // Counts all entries, found or not: four entries of which one was found still give the list
  // form, while three get a sentence each.
  if (structures.size() > 3) return found_list_answer(structures);
  return few_structures_answer(structures, image);
}

std::string describe_screening_findings(const std::optional<json::Value>& result) {
  constexpr std::string_view kDone = "Done.";
  if (!result || result->kind() != Kind::object) return std::string(kDone);
  const Value* flagged_member = ai::member(*result, "flagged");
  const Value* highest_member = ai::member(*result, "highestScores");
  const Value* outlined = ai::member(*result, "outlined");
  const Value* scored = ai::member(*result, "findingsScored");
  // `flagged`, `outlined` and `findingsScored` must be present, `outlined` as a string or null.
  // `highestScores` is the one member that may be absent, which reads as an empty list.
  if (flagged_member == nullptr || outlined == nullptr ||
      (outlined->kind() != Kind::string && !outlined->is_null()) || scored == nullptr ||
      !scored->is_number())
    return std::string(kDone);
  const Read<double> showing = read_showing_image(ai::member(*result, "showing"));
  if (is_invalid(showing)) return std::string(kDone);
  const std::optional<std::vector<std::string>> flagged = screening_entries(*flagged_member);
  const std::optional<std::vector<std::string>> highest =
      highest_member ? screening_entries(*highest_member) : std::vector<std::string>();
  // `highest` is checked even when findings are flagged and its entries go unused, so a malformed
  // list there still gives the fallback.
  if (!flagged || !highest) return std::string(kDone);

  std::string first;
  if (flagged->empty()) {
    first = "ORVEX flags none of the " + text::format_js_number(scored->to_f64()) +
            " findings; the highest scores are " + first_four(*highest) + ".";
  } else {
    // With six flagged findings, four are written out and " and 2 more" follows; with four or
    // fewer the suffix is left out.
    first = "ORVEX flags " + first_four(*flagged) +
            (flagged->size() > 4 ? " and " + std::to_string(flagged->size() - 4) + " more" : "") +
            ".";
  }
  std::string second;
  // The sentence needs both an image and an outlined organ; when either is null it is left out and
  // the closing note follows directly.
  if (value_of(showing) && outlined->kind() == Kind::string)
    second = " The " + text::to_lower(outlined->as_string()) + " is outlined on image " +
             text::format_js_number(*value_of(showing)) + ", where it is largest.";
  return first + second + " These are research-model scores for review, not a diagnosis.";
}

}  // namespace lumivane::core::assistant
