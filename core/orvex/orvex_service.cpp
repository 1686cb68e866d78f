/*
 * Connects the program to the ORVEX service. The settings give an address and a token, a series is
 * checked for eligibility, and the volume is then posted through the segmentation module's shared
 * upload code. The reply is accepted only after it has been converted and checked, and
 * `read_finding_scores` reads a JSON list of findings separately.
 */
#include "core/orvex/orvex_service.h"

#include <chrono>
#include <utility>

#include "core/segmentation/settings.h"
#include "core/segmentation/structures.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::orvex {

namespace {

Failure orvex_refusal(std::string text) {
  return Failure{FailureKind::refused, std::move(text)};
}

// A missing key reads like an empty value. The view points into `settings`, so it must be used
// before the settings change or go away.
std::string_view setting(const ::lumivane::settings::SettingsValues& settings,
                         const std::string& key) {
  const auto found = settings.find(key);
  return found == settings.end() ? std::string_view() : std::string_view(found->second);
}

// Every "Anatomy segmentation" of `text` as "ORVEX".
std::string in_orvex_words(std::string text) {
  constexpr std::string_view from = "Anatomy segmentation";
  // The search resumes 5 characters on, just behind the inserted "ORVEX", so replaced text is not
  // scanned again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 5)) {
    text.replace(at, from.size(), "ORVEX");
  }
  return text;
}

}  // namespace

std::optional<OrvexConfig> read_orvex_config(const ::lumivane::settings::SettingsValues& settings) {
  std::string url = segmentation::service_base_url(setting(settings, "ORVEX_URL"));
  // An empty address means that the service is not configured. An empty token does not prevent a
  // configuration.
  if (url.empty()) return std::nullopt;
  return OrvexConfig{std::move(url),
                     std::string(text::trim_white_space(setting(settings, "ORVEX_TOKEN")))};
}

std::expected<void, Failure> check_orvex_eligibility(
    const ::lumivane::dicom::SeriesSummary& series) {
  if (series.modality != "CT")
    return std::unexpected(orvex_refusal("ORVEX works on CT series only."));
  if (auto eligible = segmentation::check_segmentation_eligibility(series); !eligible) {
    // The shared check words its message for segmentation; only the text is changed here, and the
    // failure kind stays as it was.
    eligible.error().message = in_orvex_words(std::move(eligible.error().message));
    return eligible;
  }
  // 9 instances are refused, 10 pass.
  if (series.instances.size() < 10)
    return std::unexpected(orvex_refusal("ORVEX needs an abdominal CT volume, not a few images."));
  return {};
}

std::expected<services::OrvexResult, Failure> request_orvex_screen(
    const OrvexConfig& config, std::vector<std::uint8_t> volume, std::uint64_t max_reply_bytes,
    const std::atomic<bool>& cancel) {
  segmentation::VolumePost post;
  post.address = config.url + "/screen";
  post.token = config.token;
  // 20 minutes.
  post.timeout = std::chrono::seconds(1200);
  post.max_body_bytes = segmentation::kScreeningRequest.max_body_bytes;
  post.max_reply_bytes = max_reply_bytes;
  post.purpose = net::NetPurpose::Orvex;
  post.texts = kOrvexTexts;
  // The volume is moved along, which avoids a second copy of a large buffer.
  post.body = std::move(volume);
  auto reply = segmentation::post_gzip_volume(std::move(post), cancel);
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto result = services::orvex_result_from_value(*reply);
  // A reply that does not convert and one that converts but fails the check end in the same
  // failure; a failed transfer has already returned with its own.
  if (!result || !services::check_orvex_result(*result))
    return std::unexpected(Failure{FailureKind::invalid_data, std::string(kOrvexUnexpected)});
  return std::move(*result);
}

// All or nothing: a single element that is no object, or lacks one of the three strings, rejects
// the whole list. An empty array is valid and gives an empty vector, not `nullopt`.
std::optional<std::vector<FlaggedFinding>> read_finding_scores(const json::Value& list) {
  if (list.kind() != json::Value::Kind::array) return std::nullopt;
  std::vector<FlaggedFinding> out;
  for (const json::Value& element : list.as_array()) {
    if (element.kind() != json::Value::Kind::object) return std::nullopt;
    const json::Object& object = element.as_object();
    const auto text_of = [&object](std::string_view key) -> const std::string* {
      const json::Value* v = object.find(key);
      // Points into the JSON value instead of copying; a score written as a number gives null and
      // so counts as missing.
      return v != nullptr && v->kind() == json::Value::Kind::string ? &v->as_string() : nullptr;
    };
    const std::string *finding = text_of("finding"), *organ = text_of("organ"),
                      *score = text_of("score");
    if (!finding || !organ || !score) return std::nullopt;
    out.push_back({*finding, *organ, *score});
  }
  return out;
}

}  // namespace lumivane::core::orvex
