/*
 * Cuts script text that arrives in pieces into lines, giving one notice in place of a line over
 * the limit. A line split between pieces is gathered in `held_`, and `finish` gives a last line
 * that has no newline. A line given from `held_` is a view that the following `next` clears, so it
 * must be used before then.
 */
#include "app/headless/script_lines.h"

namespace lumivane::app {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What a line that held a long one keeps for the next: more is given back.
constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;

}  // namespace

std::string too_long_line_message() {
  return "A line may hold at most " + std::to_string(ScriptLimits::kLineBytes >> 20) + " MiB (" +
         std::to_string(ScriptLimits::kLineBytes) + " bytes); this one is longer and is skipped.";
}

// With a limit of 10, 6 bytes held and 4 more fit; 5 more drop the whole line.
bool ScriptLines::hold(std::string_view piece) {
  if (too_long_) return false;
  if (held_.size() + piece.size() > max_line_bytes_) {
    too_long_ = true;
    held_ = std::string();
    return false;
  }
  held_.append(piece);
  return true;
}

ScriptLine ScriptLines::line(std::string_view text) {
  if (first_ && text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  first_ = false;
  return {text, false};
}

// Tells once per long line, however many pieces it spans.
std::optional<ScriptLine> ScriptLines::tell_too_long() {
  if (told_) return std::nullopt;
  told_ = true;
  first_ = false;
  return ScriptLine{{}, true};
}

std::optional<ScriptLine> ScriptLines::next() {
  // Cleared only now, because the caller was still reading the view given last time.
  if (release_held_) {
    release_held_ = false;
    held_.clear();
    if (held_.capacity() > kKeptCapacity) held_ = std::string();
  }
  while (!rest_.empty()) {
    const std::size_t end = rest_.find('\n');
    if (end == std::string_view::npos) {
      const bool held = hold(rest_);
      rest_ = {};
      return held ? std::nullopt : tell_too_long();
    }
    const std::string_view piece = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    // The common case: the whole line lies in the bytes fed, and is given as it lies.
    if (!too_long_ && held_.empty() && piece.size() <= max_line_bytes_) return line(piece);
    const bool held = hold(piece);
    const std::optional<ScriptLine> told = held ? std::nullopt : tell_too_long();
    // The newline ends the long line, so the next one starts afresh.
    too_long_ = told_ = false;
    if (held) {
      release_held_ = true;
      return line(held_);
    }
    if (told) return told;
  }
  return std::nullopt;
}

std::optional<ScriptLine> ScriptLines::finish() {
  // The held line was already given; it must not come twice.
  if (release_held_) return std::nullopt;
  if (too_long_) return tell_too_long();
  if (held_.empty()) return std::nullopt;
  release_held_ = true;
  return line(held_);
}

}  // namespace lumivane::app
