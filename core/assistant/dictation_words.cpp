/*
 * Cuts a message into word and stop tokens that keep their byte positions, and matches runs of
 * those tokens against the entries of named word classes. The class data goes through the same
 * splitter as the messages, so an entry and a message are parted and folded by one set of rules
 * and can be compared token by token. The constructor fills the classes, and the lookups after it
 * leave them unchanged. Lookups from the front and from the back of a message both keep the
 * longest entry that fits.
 */
#include "core/assistant/dictation_words.h"

#include <cstdio>
#include <cstdlib>

#include "protocol/text/case.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::assistant {

namespace {

constexpr char32_t kEllipsis = U'\u2026', kEmDash = U'\u2014', kEnDash = U'\u2013';
constexpr char32_t kRightQuote = U'\u2019';

bool is_stop_char(char32_t c) {
  return c == ',' || c == '.' || c == ';' || c == ':' || c == '!' || c == '?' || c == '-' ||
         c == '(' || c == ')' || c == kEllipsis || c == kEmDash || c == kEnDash;
}

// Whatever is neither white space nor a stop belongs to a word, so digits, quotes and signs do
// too: "5/10" is one word.
bool is_word_char(char32_t c) {
  return !text::is_white_space(c) && !is_stop_char(c);
}

struct Char {
  char32_t c;
  std::size_t begin, end;
};

std::vector<Char> characters(std::string_view message) {
  std::vector<Char> out;
  for (std::size_t pos = 0; pos < message.size();) {
    const std::size_t begin = pos;
    const char32_t c = text::decode_utf8_lossy(message, pos);
    out.push_back({c, begin, pos});
  }
  return out;
}

// A dot or a hyphen inside a word: a word character on both sides.
bool joins_word(const std::vector<Char>& chars, std::size_t i) {
  // Both neighbours have to be word characters: the dot joins in "2.5", but not in "end." or in
  // "3..5", where each dot has another dot beside it.
  return (chars[i].c == '.' || chars[i].c == '-') && i > 0 && i + 1 < chars.size() &&
         is_word_char(chars[i - 1].c) && is_word_char(chars[i + 1].c);
}

// begin and end count bytes of the message as it came. The text can be shorter than that span,
// since a curly quote of three bytes becomes one byte, so cut the message by the positions and not
// by the text's length.
WordToken make_token(std::string_view message, std::size_t begin, std::size_t end, bool stop) {
  WordToken token{begin, end, stop, {}, {}};
  const std::vector<Char> chars = characters(message.substr(begin, end - begin));
  for (const Char& ch : chars) text::append_utf8(token.text, ch.c == kRightQuote ? U'\'' : ch.c);
  token.folded = text::to_lower(token.text);
  return token;
}

// Under as_written the entry "mm" takes "mm", and "Mm" when it is the entry's first word, but not
// "MM".
bool same_word(const WordToken& said, const WordToken& entry, bool first, Letters letters) {
  if (letters == Letters::any) return said.folded == entry.folded;
  return said.text == entry.text || (first && said.text == text::upper_first(entry.text));
}

}  // namespace

std::vector<WordToken> split_words(std::string_view message) {
  const std::vector<Char> chars = characters(message);
  std::vector<WordToken> tokens;
  for (std::size_t i = 0; i < chars.size();) {
    if (text::is_white_space(chars[i].c)) {
      ++i;
      continue;
    }
    // Starting one past i means every pass takes at least one character, so the loop ends. "L4-5,
    // ok" gives "L4-5", "," and "ok".
    std::size_t j = i + 1;
    const bool stop = is_stop_char(chars[i].c) && !joins_word(chars, i);
    if (stop && chars[i].c == '.') {
      while (j < chars.size() && chars[j].c == '.') ++j;  // "..." is one stop
    } else if (!stop) {
      while (j < chars.size() && (is_word_char(chars[j].c) || joins_word(chars, j))) ++j;
    }
    tokens.push_back(make_token(message, chars[i].begin, chars[j - 1].end, stop));
    i = j;
  }
  return tokens;
}

WordClasses::WordClasses(std::string_view data) {
  std::vector<Entry>* current = nullptr;
  while (!data.empty()) {
    const std::size_t eol = data.find('\n');
    const std::string_view line = text::trim_white_space(data.substr(0, eol));
    // The last line may lack a line break. Adding 1 to npos would wrap to 0 and read the same line
    // again without end, hence the separate case.
    data = eol == std::string_view::npos ? std::string_view() : data.substr(eol + 1);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with('[') && line.ends_with(']')) {
      // A class name that comes up twice continues the same list.
      current = &classes_[std::string(line.substr(1, line.size() - 2))];
      continue;
    }
    if (current == nullptr) continue;
    Entry entry{std::string(line), {}};
    // Stops inside an entry are dropped from its words but stay in its written form. An entry of
    // stops alone is not stored, so each stored entry has at least one word.
    for (WordToken& token : split_words(line))
      if (!token.stop) entry.words.push_back(std::move(token));
    if (!entry.words.empty()) current->push_back(std::move(entry));
  }
}

const WordClasses& WordClasses::built_in() {
  static const WordClasses classes(dictation_words_text());
  return classes;
}

const std::vector<WordClasses::Entry>& WordClasses::find(std::string_view name) const {
  const auto it = classes_.find(name);
  if (it == classes_.end()) {
    std::fprintf(stderr, "unknown word class %.*s\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
  return it->second;
}

bool WordClasses::fits(const Entry& entry, std::span<const WordToken> tokens, std::size_t at,
                       Letters letters) {
  if (at + entry.words.size() > tokens.size()) return false;
  for (std::size_t k = 0; k < entry.words.size(); ++k)
    if (tokens[at + k].stop || !same_word(tokens[at + k], entry.words[k], k == 0, letters))
      return false;
  return true;
}

std::size_t WordClasses::starting(std::string_view name, std::span<const WordToken> tokens,
                                  std::size_t at, Letters letters) const {
  // The longest entry wins whatever the order of the data: with "thank" and "thank you" in a
  // class, "thank you" counts 2.
  std::size_t best = 0;
  for (const Entry& entry : find(name))
    if (entry.words.size() > best && fits(entry, tokens, at, letters)) best = entry.words.size();
  return best;
}

std::size_t WordClasses::ending(std::string_view name, std::span<const WordToken> tokens,
                                std::size_t last, Letters letters) const {
  std::size_t best = 0;
  for (const Entry& entry : find(name)) {
    const std::size_t n = entry.words.size();
    // n <= last + 1 has to come before the subtraction, which is unsigned: an entry of 3 words
    // ending at token 1 would otherwise start at a huge index.
    if (n > best && n <= last + 1 && fits(entry, tokens, last + 1 - n, letters)) best = n;
  }
  return best;
}

std::vector<std::string> WordClasses::names() const {
  std::vector<std::string> out;
  // The names come out in the map's sorted order, not in the order of the data.
  for (const auto& [name, entries] : classes_) out.push_back(name);
  return out;
}

std::vector<std::string> WordClasses::entries(std::string_view name) const {
  std::vector<std::string> out;
  for (const Entry& entry : find(name)) out.push_back(entry.written);
  return out;
}

}  // namespace lumivane::core::assistant
