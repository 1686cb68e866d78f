/*
 * Formats one reading of the system clock as UTC text, so that the seconds and the milliseconds
 * belong to the same instant.
 */
#include "core/runtime/utc_time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace lumivane::core::runtime {

std::string utc_now_text() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  // 1714552200123 ms gives the seconds 1714552200 (08:30:00) and leaves 123 for the fraction.
  const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(ms.count() % 1000));
  return text;
}

}  // namespace lumivane::core::runtime
