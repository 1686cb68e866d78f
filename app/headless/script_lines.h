#pragma once

// The headless program's script cut into lines as it is read, in time linear in its
// length: every byte is looked at once, whatever the length of its line. A line longer
// than the limit is not kept: it is told once, as too long, and skipped to its end.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::app {

// How much of its script the headless program holds at most, in one place.
struct ScriptLimits {
  // One line, without its line end: well above the largest command a page sends (a
  // workspace part of annotations, a chat message with its image).
  static constexpr std::size_t kLineBytes = std::size_t{64} << 20;
  // Commands and requests read ahead of their answers: the reading waits past them, so
  // that a script piped in at once waits in its pipe rather than in memory.
  static constexpr std::size_t kUnanswered = 256;
  // One read of the input.
  static constexpr std::size_t kReadBytes = std::size_t{64} << 10;
};

// The error line's text for a line past `ScriptLimits::kLineBytes`.
std::string too_long_line_message();

// A line of the script (valid until the next call), or the mark of one that was too long.
struct ScriptLine {
  std::string_view text;
  bool too_long = false;
};

class ScriptLines {
 public:
  explicit ScriptLines(std::size_t max_line_bytes = ScriptLimits::kLineBytes)
      : max_line_bytes_(max_line_bytes) {}

  // Takes the next bytes of the input, which must stay as they are until `next` answers
  // none.
  void feed(std::string_view bytes) { rest_ = bytes; }
  // The next line the bytes fed so far end; none when they end no more. A too-long line
  // comes once, as soon as it passes the limit. A UTF-8 byte-order mark before the first
  // line is left out.
  std::optional<ScriptLine> next();
  // At the end of the input, once `next` answered none: the last line, which has no line
  // end; none when there is none.
  std::optional<ScriptLine> finish();

 private:
  // Adds a piece of the line being read to what is held of it; false once the line is
  // past the limit, when nothing more of it is held.
  bool hold(std::string_view piece);
  // `text` as the line it is, without the byte-order mark when it is the first.
  ScriptLine line(std::string_view text);
  // The mark of a too-long line, when this one was not told yet.
  std::optional<ScriptLine> tell_too_long();

  const std::size_t max_line_bytes_;
  std::string_view rest_;  // fed and not yet looked at
  std::string held_;       // the start of a line that began in earlier bytes
  bool release_held_ = false;
  bool too_long_ = false;  // the line being read is past the limit
  bool told_ = false;      // and that was told
  bool first_ = true;
};

}  // namespace lumivane::app
