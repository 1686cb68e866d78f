// The local phrase patterns. A dictation is recorded only when the rule can vouch for it:
// the message takes one of the command's three forms below, the words around the finding
// are closed classes of words (dictation_words.txt) at its edge, and the finding reads as
// a statement (dictation_checks.h). Whatever it cannot vouch for gives no operation and goes
// on unchanged to the router and the model, which records a dictation with its own tool.

#include "core/assistant/phrase_patterns.h"

#include <cmath>
#include <cstdlib>

#include "core/ai/json_access.h"
#include "core/assistant/dictation_checks.h"
#include "core/assistant/dictation_words.h"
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

// Group 1 of the first dictation pattern that matches, or none.
std::optional<std::string_view> extract(std::string_view trimmed) {
  const DictationPatterns& p = dictation_patterns();
  for (const text::Regex* pattern : {&p.d1, &p.d2, &p.d3}) {
    if (std::optional<text::Captures> m = pattern->find(trimmed))
      return m->matched(1) ? m->group(1) : trimmed.substr(trimmed.size());
  }
  return std::nullopt;
}

// The finding a pattern finds in `text`, a part of the trimmed message that starts where
// it does or ends where it does, read by dictation_checks.h.
std::optional<std::string> finding_in(std::string_view message, std::span<const WordToken> tokens,
                                      const text::Regex& pattern, std::string_view text,
                                      FindingPlace place) {
  std::optional<text::Captures> m = pattern.find(text);
  if (!m) return std::nullopt;
  const std::size_t offset = static_cast<std::size_t>(text.data() - message.data());
  if (!m->matched(1)) return std::string();
  return read_finding(message, tokens, offset + m->begin(1), offset + m->end(1), place)
      .value_or(std::string());
}

// What a dictation records: the first of the three forms that the message takes (after
// the replies and hesitations in front of the command, before the courtesies after it)
// decides, and gives the finding the rule vouches for, or an empty text.
std::string dictated_finding(std::string_view message) {
  const std::vector<WordToken> tokens = split_words(message);
  const DictationPatterns& p = dictation_patterns();
  const Lead lead = read_lead(tokens);
  const std::string_view after_lead =
      message.substr(lead.end < tokens.size() ? tokens[lead.end].begin : message.size());
  if (auto found = finding_in(message, tokens, p.d1, after_lead, FindingPlace::after_command))
    return *found;
  const std::size_t tail = courtesy_tail(tokens);
  const std::string_view before_tail = message.substr(0, tail == 0 ? 0 : tokens[tail - 1].end);
  if (auto found = finding_in(message, tokens, p.d2, before_tail, FindingPlace::before_command))
    return *found;
  // "right finding ..." and "no finding of ..." are no command.
  const std::string_view d3_text = lead.needs_verb ? message : after_lead;
  return finding_in(message, tokens, p.d3, d3_text, FindingPlace::after_command)
      .value_or(std::string());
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
  std::optional<std::string_view> group = extract(text::trim_white_space(message));
  if (!group) return std::nullopt;
  return text::upper_first(cleanup(*group));
}

std::optional<NavigatorOperation> match_report_dictation(std::string_view message) {
  const std::string finding = dictated_finding(text::trim_white_space(message));
  if (finding.empty()) return std::nullopt;
  json::Object arguments;
  arguments.insert_or_assign(
      "text", json::Value(std::string(text::truncate_utf16_units(finding, kMaxObservationUnits))));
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
