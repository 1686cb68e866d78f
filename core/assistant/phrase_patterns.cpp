#include "core/assistant/phrase_patterns.h"

#include <cmath>
#include <cstdlib>

#include "core/ai/json_access.h"
#include "core/assistant/dictation_checks.h"
#include "protocol/json/js_string.h"
#include "protocol/text/case.h"
#include "protocol/text/js_number.h"
#include "protocol/text/regex.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::assistant {

namespace {

// The patterns are written as first given, with "\s" as the White_Space property, "\b"
// as the Unicode word boundary and "[\s\S]" as any character.
#define S LUMIVANE_RE_S
#define B LUMIVANE_RE_B
#define ANY "[" S "\\P{White_Space}]"
#define DASHES "\u2014\u2013-"

// (?:(?:please|ok(?:ay)?|and|also|now|so|can you|could you|would you)[\s,]+)*
constexpr std::string_view kPoliteness =
    "(?:(?:please|ok(?:ay)?|and|also|now|so|can you|could you|would you)[" S ",]+)*";
// (?:add|put|record|note|save|log|include|append|write)
constexpr std::string_view kVerb = "(?:add|put|record|note|save|log|include|append|write)";
// (?:(?:to|in|into|on|under)\s+(?:(?:my|the|our|this)\s+)?(?:observations?|findings?|report)
//   |as\s+(?:an?\s+|another\s+)?(?:observation|finding))
constexpr std::string_view kTarget = "(?:(?:to|in|into|on|under)" S "+(?:(?:my|the|our|this)" S
                                     "+)?(?:observations?|findings?|report)|as" S "+(?:an?" S
                                     "+|another" S "+)?(?:observation|finding))";

std::string join_pattern(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view p : pieces) out.append(p);
  return out;
}

struct DictationPatterns {
  text::Regex d1, d2, d3;
  // The observation between the verb and the target ("don't forget to add the 5 mm liver
  // cyst to the report"), tried by the dictation matcher after the other three.
  text::Regex object_between;
};

const DictationPatterns& dictation_patterns() {
  static const DictationPatterns patterns{
      // (?i)^\s*<politeness><verb>\s+(?:(?:this|that|it|the following)\s+)?<target>
      //   \b(?:\s*[:,.;—–-]\s*|\s+)?(?:that\s+)?([\s\S]*)$
      text::Regex::fixed(join_pattern(
          {"(?i)^" S "*", kPoliteness, kVerb, S "+(?:(?:this|that|it|the following)" S "+)?",
           kTarget, B "(?:" S "*[:,.;" DASHES "]" S "*|" S "+)?(?:that" S "+)?(" ANY "*)$"})),
      // (?i)^([\s\S]*?)[\s,.;:—–-]*\b(?:please\s+|and\s+)?<verb>\s+(?:this|that|it)\s+<target>
      //   (?:\s+please)?[\s.!]*$
      text::Regex::fixed(join_pattern(
          {"(?i)^(" ANY "*?)[" S ",.;:" DASHES "]*" B "(?:please" S "+|and" S "+)?", kVerb,
           S "+(?:this|that|it)" S "+", kTarget, "(?:" S "+please)?[" S ".!]*$"})),
      // (?i)^\s*<politeness>(?:<verb>\s+(?:an?\s+|another\s+|new\s+)?|new\s+)?
      //   (?:observation|finding)\s*(?:[:,—–-]\s*|\s+)(?:that\s+)?([\s\S]+)$
      text::Regex::fixed(join_pattern({"(?i)^" S "*", kPoliteness, "(?:", kVerb,
                                       S "+(?:an?" S "+|another" S "+|new" S "+)?|new" S
                                         "+)?(?:observation|finding)" S "*(?:[:," DASHES "]" S
                                         "*|" S "+)(?:that" S "+)?(" ANY "+)$"})),
      // (?i)^\s*<politeness>(?:(?:don't|do not) forget to\s+|remember to\s+|(?:make|be)
      //   sure to\s+|make sure you\s+|go ahead and\s+)?<politeness><verb>\s+([\s\S]+?)\s+
      //   <target>(?:\s+(?:too|as well|please))*[\s.!]*$
      text::Regex::fixed(
          join_pattern({"(?i)^" S "*", kPoliteness,
                        "(?:(?:don['\u2019]?t|do" S "+not)" S "+forget" S "+to" S "+|remember" S
                        "+to" S "+|(?:make|be)" S "+sure" S "+to" S "+|make" S "+sure" S "+you" S
                        "+|go" S "+ahead" S "+and" S "+)?",
                        kPoliteness, kVerb, S "+(" ANY "+?)" S "+", kTarget,
                        "(?:" S "+(?:too|as" S "+well|please))*[" S ".!]*$"})),
  };
  return patterns;
}

std::string cleanup(std::string_view observation) {
  // ^[\s,.;:—–-]+
  static const text::Regex c1 = text::Regex::fixed("^[" S ",.;:" DASHES "]+");
  // [\s,;:—–-]+$
  static const text::Regex c2 = text::Regex::fixed("[" S ",;:" DASHES "]+$");
  // (?i)\s+please$
  static const text::Regex c3 = text::Regex::fixed("(?i)" S "+please$");
  std::string out = c1.replace_first(observation, "");
  out = c2.replace_first(out, "");
  out = c3.replace_first(out, "");
  return std::string(text::trim_white_space(out));
}

// Where a pattern finds the observation: after the request (D1, D3, and between the verb
// and the target), or before it (D2).
enum class Place { after_request, before_request };

// Group 1 of the first pattern that matches, and where it stood.
struct Extracted {
  std::string_view group;
  Place place = Place::after_request;
};

std::optional<Extracted> extract(std::string_view trimmed, bool with_object_between) {
  const DictationPatterns& p = dictation_patterns();
  for (const text::Regex* pattern : {&p.d1, &p.d2, &p.d3, &p.object_between}) {
    if (pattern == &p.object_between && !with_object_between) break;
    std::optional<text::Captures> m = pattern->find(trimmed);
    if (!m) continue;
    return Extracted{m->matched(1) ? m->group(1) : std::string_view(),
                     pattern == &p.d2 ? Place::before_request : Place::after_request};
  }
  return std::nullopt;
}

// What a dictation adds: the extracted words with only what stands outside the finding
// taken off (dictation_checks.h), when they read as a finding.
std::optional<std::string> dictated_finding(std::string_view message) {
  const std::string request = without_trailing_courtesy(message);
  // Every reply in front of a request that opens with its verb; in front of a finding that
  // opens the message, only the interjections, as its first word may be "right" or "no".
  std::string from = without_leading_replies(request, Next::request);
  std::optional<Extracted> extracted = extract(from, true);
  if (extracted && extracted->place == Place::before_request) {
    from = without_leading_replies(request, Next::finding);
    extracted = extract(from, true);
  }
  if (!extracted) return std::nullopt;
  std::string words = cleanup(extracted->group);
  if (extracted->place == Place::after_request) words = cleanup(without_leading_hesitations(words));
  for (std::string last; words != last;) {
    last = words;
    words = cleanup(without_trailing_hedges(words));
  }
  if (!reads_as_finding(words)) return std::nullopt;
  return text::upper_first(words);
}

// (?i)^(?:(?:and|ok(?:ay)?|now|please|yeah|yes|go|just|so|um|uh)[\s,]+)*(?:one more time
//   |once more|([0-9]+|one|two|three|four|five|six|seven|eight|nine|ten)\s+more
//   (?:\s+(?:times?|slices?|slides?|images?|steps?))?|(?:do (?:it|that)|same|that)\s+again
//   |again|another(?:\s+one)?|keep going|more|repeat(?:\s+(?:it|that))?)(?:[\s,]+please)?[\s.!]*$
const text::Regex& repeat_pattern() {
  static const text::Regex r = text::Regex::fixed(
      "(?i)^(?:(?:and|ok(?:ay)?|now|please|yeah|yes|go|just|so|um|uh)[" S
      ",]+)*(?:one more time|once more|([0-9]+|one|two|three|four|five|six|seven|eight|nine|ten)" S
      "+more(?:" S "+(?:times?|slices?|slides?|images?|steps?))?|(?:do (?:it|that)|same|that)" S
      "+again|again|another(?:" S "+one)?|keep going|more|repeat(?:" S "+(?:it|that))?)(?:[" S
      ",]+please)?[" S ".!]*$");
  return r;
}

std::optional<double> repeat_count(std::string_view group) {
  if (group.empty()) return std::nullopt;
  if (group[0] >= '0' && group[0] <= '9') {
    const double value = std::strtod(std::string(group).c_str(), nullptr);
    if (value != 0) return value;
  }
  static constexpr std::string_view kWords[] = {"one", "two",   "three", "four", "five",
                                                "six", "seven", "eight", "nine", "ten"};
  const std::string lower = text::to_lower(group);
  for (std::size_t i = 0; i < std::size(kWords); ++i) {
    if (lower == kWords[i]) return static_cast<double>(i + 1);
  }
  return std::nullopt;
}

#undef S
#undef B
#undef ANY
#undef DASHES

}  // namespace

std::optional<std::string> extract_dictated_observation(std::string_view message) {
  std::optional<Extracted> extracted = extract(text::trim_white_space(message), false);
  if (!extracted) return std::nullopt;
  return text::upper_first(cleanup(extracted->group));
}

std::optional<NavigatorOperation> match_report_dictation(std::string_view message) {
  std::optional<std::string> finding = dictated_finding(message);
  if (!finding) return std::nullopt;
  json::Object arguments;
  arguments.insert_or_assign(
      "text", json::Value(std::string(text::truncate_utf16_units(*finding, kMaxObservationUnits))));
  return NavigatorOperation{new_nav_id(), "add_report_observation",
                            json::Value(std::move(arguments))};
}

std::optional<NavigatorOperation> match_repeat_request(
    std::string_view message, const std::optional<NavigatorOperation>& last_operation) {
  if (!last_operation || !is_repeatable_operation(last_operation->name, last_operation->arguments))
    return std::nullopt;
  std::optional<text::Captures> m = repeat_pattern().find(text::trim_white_space(message));
  if (!m) return std::nullopt;
  json::Value arguments = last_operation->arguments;
  if (last_operation->name == "step_viewer_slice" && m->matched(1) &&
      arguments.kind() == json::Value::Kind::object) {
    if (std::optional<double> count = repeat_count(m->group(1)))
      arguments.as_object().insert_or_assign("count", json::js_number_value(*count));
  }
  return NavigatorOperation{new_nav_id(), last_operation->name, std::move(arguments)};
}

std::vector<std::string> collect_content_texts(const json::Array& parts) {
  std::vector<std::string> out;
  for (const json::Value& part : parts) {
    const std::string* text = ai::string_member(part, "text");
    out.push_back(text == nullptr ? std::string() : *text);
  }
  return out;
}

std::vector<std::string> collect_recent_conversation(const std::vector<json::Value>& items,
                                                     std::size_t n) {
  // \s+
  static const text::Regex spaces = text::Regex::fixed(LUMIVANE_RE_S "+");
  std::vector<std::string> lines;
  for (const json::Value& item : items) {
    if (item.kind() != json::Value::Kind::object) continue;
    const std::string* role = ai::string_member(item, "role");
    if (role == nullptr || (*role != "user" && *role != "assistant")) continue;
    if (const json::Value* type = ai::member(item, "type"); type != nullptr) {
      const bool plain = type->is_null() ||
                         (type->kind() == json::Value::Kind::boolean && !type->as_bool()) ||
                         (type->is_number() && type->to_f64() == 0) ||
                         (type->kind() == json::Value::Kind::string &&
                          (type->as_string().empty() || type->as_string() == "message"));
      if (!plain) continue;
    }
    std::string text;
    const json::Value* content = ai::member(item, "content");
    if (const std::string* s = ai::as_string(content)) {
      text = *s;
    } else if (const json::Array* parts = ai::as_array(content)) {
      std::vector<std::string> texts = collect_content_texts(*parts);
      for (std::size_t i = 0; i < texts.size(); ++i) text += (i == 0 ? "" : " ") + texts[i];
    }
    text = std::string(text::trim_white_space(spaces.replace_all(text, " ")));
    if (text.empty()) continue;
    lines.push_back(*role + ": " + std::string(text::truncate_utf16_units(text, kRecentLineUnits)));
  }
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return lines;
}

}  // namespace lumivane::core::assistant
