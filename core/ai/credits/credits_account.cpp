/*
 * Turns the gateway's JSON answers into account and plan records, and turns those records and its
 * refusals into sentences for the user. Both parsers start from a record with its defaults and
 * overwrite a member only when the answer holds a usable value, so a partial answer still gives a
 * whole record. Dates stay as raw text in the account and are parsed only when a sentence is
 * built; one that cannot be parsed is left out of the sentence rather than failing it. Nothing is
 * shared between calls except the process's time zone, which decides the calendar day shown.
 */
#include "core/ai/credits/credits_account.h"

#include <cmath>
#include <ctime>

#include "core/ai/json_access.h"
#include "core/ai/provider_error.h"
#include "protocol/json/json.h"

namespace lumivane::core::ai {

namespace {

std::optional<std::string> optional_text(const json::Value* value) {
  if (const std::string* text = as_string(value)) return *text;
  return std::nullopt;
}

// Any number, clamped to 0..2^64-1 with the fraction dropped.
std::optional<std::uint64_t> clamped_count(const json::Value* value) {
  // An absent or non-numeric value gives none, which the status line must be able to tell apart
  // from a real count of 0.
  if (value == nullptr || !value->is_number()) return std::nullopt;
  if (value->kind() == json::Value::Kind::u64) return value->as_u64();
  if (value->kind() == json::Value::Kind::i64) return 0;
  const double v = value->as_f64();
  // Written as a negated comparison so that NaN, which compares false with everything, also gives
  // 0.
  if (!(v > 0)) return 0;
  // The limit is 2^64. Converting a double this large to a 64-bit integer is undefined, so it must
  // be caught before the cast; 3.9 passes both tests and becomes 3.
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

// Works from the right end, so an inserted comma never shifts the positions still to be visited:
// "1234567" becomes "1234,567" at i = 7, then "1,234,567" at i = 4, and the loop ends at i = 1.
// Three digits or fewer stay as they are.
std::string with_thousands(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

// Reads exactly `count` ASCII digits, with no sign or space accepted. `pos` moves only on success,
// while `out` may hold a partial number after a failure and must not be used then.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += count;
  return true;
}

// Consumes one character if it is any of those in `chars`, which is a set and not a sequence;
// otherwise `pos` stays where it was.
bool expect(std::string_view text, std::size_t& pos, std::string_view chars) {
  if (pos >= text.size() || chars.find(text[pos]) == std::string_view::npos) return false;
  ++pos;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day last, so it never shifts a later month. Traced for
  // 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe = 135080, and 4 * 146097 + 135080 -
  // 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before the month: 0 for
  // March, 31 for April, 61 for May. The -3 wraps in unsigned arithmetic and still gives the right
  // month.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

// Text members are replaced only by strings, so `kind` stays "access_key" unless the answer names
// another. Counts and dates are optional instead, because for them absence has a meaning of its
// own.
CreditsAccount parse_credits_account(const json::Value& answer) {
  CreditsAccount account;
  if (const std::string* kind = string_member(answer, "kind")) account.kind = *kind;
  if (const std::string* label = string_member(answer, "label")) account.label = *label;
  if (const std::string* email = as_string(member(member(answer, "account"), "email"))) {
    account.email = *email;
  }
  const json::Value* plan = member(answer, "plan");
  if (const std::string* state = as_string(member(plan, "state"))) account.plan_state = *state;
  account.renews_at = optional_text(member(plan, "renewsAt"));
  account.ends_at = optional_text(member(plan, "endsAt"));
  const json::Value* credits = member(answer, "credits");
  account.remaining = clamped_count(member(credits, "remaining"));
  account.period_credits = clamped_count(member(credits, "periodCredits"));
  account.period_end = optional_text(member(credits, "periodEnd"));
  account.low = as_bool(member(answer, "low")).value_or(false);
  if (const json::Value* used = member(answer, "usedPercent"); used && used->is_number()) {
    // Keeps the documented range of 0 to 100 before the cast to unsigned: 120 gives 100, -5 gives
    // 0 and 42.5 rounds to 43. std::fmax prefers the number over a NaN, which therefore gives 0.
    const double clamped = std::fmin(100.0, std::fmax(0.0, used->to_f64()));
    account.used_percent = static_cast<std::uint32_t>(std::round(clamped));
  }
  return account;
}

CreditsPlan parse_credits_plan(const json::Value& answer) {
  CreditsPlan plan;
  if (const std::string* name = string_member(answer, "name")) plan.name = *name;
  if (const std::string* price = string_member(answer, "priceLabel")) plan.price_label = *price;
  plan.credits_per_period = as_non_negative_integer(member(answer, "creditsPerPeriod")).value_or(0);
  plan.available = as_bool(member(answer, "available")).value_or(false);
  return plan;
}

std::optional<std::string> format_credits_date(std::string_view text) {
  std::size_t pos = 0;
  int year, month, day, hour, minute, second;
  // The chain stops at the first mismatch, so the fields, which start uninitialised, are read
  // further down only once each of them has been set.
  if (!read_digits(text, pos, 4, year) || !expect(text, pos, "-") ||
      !read_digits(text, pos, 2, month) || !expect(text, pos, "-") ||
      !read_digits(text, pos, 2, day) || !expect(text, pos, "Tt ") ||
      !read_digits(text, pos, 2, hour) || !expect(text, pos, ":") ||
      !read_digits(text, pos, 2, minute) || !expect(text, pos, ":") ||
      !read_digits(text, pos, 2, second)) {
    return std::nullopt;
  }
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    // The fraction is skipped, since it cannot change the day, but a point with no digit after it
    // is refused.
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
  }
  int offset = 0;
  if (expect(text, pos, "Zz")) {
    offset = 0;
  } else {
    // A zone is required: without "Z" or a numeric offset the text names no definite moment, and
    // so no local date.
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
    const int sign = text[pos++] == '-' ? -1 : 1;
    int oh, om;
    if (!read_digits(text, pos, 2, oh) || !expect(text, pos, ":") ||
        !read_digits(text, pos, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = sign * (oh * 3600 + om * 60);
  }
  // February is allowed 29 days here; the leap year test below refuses the 29th in other years.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month's range is tested before kDays is indexed with it, and that order must stay. The
  // test on `pos` refuses trailing text, and second 60 is let through for leap seconds.
  if (pos != text.size() || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
      hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  // The offset is subtracted to reach UTC: 2026-03-05T01:30:00+02:00 has offset 7200 and is 23:30
  // UTC on March 4. A leap second counts as second 59, so 23:59:60 does not slip into the next
  // day.
  const std::int64_t seconds =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + std::min(second, 59) - offset;
  const std::time_t moment = static_cast<std::time_t>(seconds);
  std::tm local{};
  // Converts to the computer's time zone, so the day shown can differ from the one written in the
  // text.
  if (::localtime_r(&moment, &local) == nullptr) return std::nullopt;
  static constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
  return std::string(kMonths[local.tm_mon]) + " " + std::to_string(local.tm_mday) + ", " +
         std::to_string(local.tm_year + 1900);
}

// The account's kind picks the form of the line: "credits" shows the email, balance and renewal,
// while any other kind shows the label and the share of the allowance used.
std::string credits_status_line(const CreditsAccount& account) {
  if (account.kind == "credits") {
    const std::string as = account.email.empty() ? "" : " as " + account.email;
    // A balance is shown only when the gateway sent one and the plan state is not "none"; a
    // balance of 0 still counts as sent. Otherwise the line says there is no subscription.
    if (account.remaining && account.plan_state != "none") {
      std::string renews;
      if (account.renews_at) {
        if (auto date = format_credits_date(*account.renews_at)) renews = " \u00b7 renews " + *date;
      }
      return "Connected to Lumivane Credits" + as + " \u00b7 " +
             with_thousands(*account.remaining) + " credits left" + renews + ".";
    }
    return "Connected to Lumivane Credits" + as + " \u00b7 no subscription yet.";
  }
  std::string usage;
  if (account.used_percent) {
    usage = " \u00b7 " + std::to_string(*account.used_percent) + "% of this month's allowance used";
  }
  return "Connected to Lumivane Credits \u00b7 " + account.label + usage + ".";
}

ModelCallError map_credits_error(std::uint16_t status, std::string_view body) {
  const auto parsed = json::parse(body);
  // Stands in for a body that is not JSON, which leaves `code` empty and lets the status alone
  // decide. It must live as long as `value`, which may refer to it.
  const json::Value none;
  const json::Value& value = parsed ? *parsed : none;
  const json::Value* error = member(value, "error");
  const std::string code = [&] {
    const std::string* c = as_string(member(error, "code"));
    return c ? *c : std::string();
  }();
  // Starts with a space when set, so it can be placed between two sentences, and adds nothing when
  // the date is absent or unreadable.
  std::string renewal;
  if (const std::string* renews = as_string(member(error, "renews_at"))) {
    if (auto date = format_credits_date(*renews)) renewal = " They renew on " + *date + ".";
  }
  constexpr std::string_view kDisconnected =
      "This computer is no longer connected to Lumivane Credits. Connect it again in "
      "Settings \u203a AI.";
  using Kind = core::FailureKind;
  // A 403 means a lost connection only with this code; with another code it goes on to the general
  // mapping at the end.
  if (status == 401 || (status == 403 && code == "invalid_api_key")) {
    return {Kind::unauthorised, std::string(kDisconnected)};
  }
  if (status == 402) {
    if (code == "out_of_credits") {
      return {Kind::refused, "You have used this month's Lumivane Credits." + renewal +
                                 " To keep going now, connect your own API key in Settings "
                                 "\u203a AI."};
    }
    if (code == "no_subscription") {
      return {Kind::refused,
              "Subscribe to Lumivane Credits to use the assistant, or connect your own API key "
              "in Settings \u203a AI."};
    }
    // A 402 with any other code, or none, is taken as the limit of an access key.
    return {Kind::refused,
            "This access key has reached its monthly limit. Ask Halvorix to raise it, or "
            "connect your own API key in Settings \u203a AI."};
  }
  if (status == 429 && code == "credits_reserved") {
    return {Kind::rate_limited,
            "Your remaining credits are held by requests still running. Try again in a few "
            "seconds."};
  }
  return map_provider_error(status, body);
}

}  // namespace lumivane::core::ai
