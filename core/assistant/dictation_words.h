#pragma once

// The words of a message as the dictation rule reads them, and the closed word classes it
// reads them by. The classes are data (dictation_words.txt, carried in the program); this
// code knows only their names.

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::core::assistant {

// One word or one stop of a message, with its place in the message (bytes).
struct WordToken {
  std::size_t begin = 0, end = 0;
  bool stop = false;   // , . ; : ! ? … — – ( ) a free-standing "-", or a run of dots
  std::string text;    // as written, with "’" read as "'"
  std::string folded;  // in small letters
};

// The message split into words and stops; white space parts them and is dropped. A dot
// or a hyphen between two word characters is the word's ("2.5", "O.K", "uh-huh").
std::vector<WordToken> split_words(std::string_view message);

// Whether a word counts as written: "mm" is not "MM", though "Mm" opens a sentence.
enum class Letters { any, as_written };

class WordClasses {
 public:
  // The classes of dictation_words.txt, read once.
  static const WordClasses& built_in();
  // "[name]" opens a class, then one entry a line; "#" lines and empty lines are notes.
  explicit WordClasses(std::string_view data);

  // The number of words of the longest entry of class `name` that starts at token `at`
  // (words only, no stop between them); 0 when none does. An unknown class name is a
  // programming error and aborts.
  std::size_t starting(std::string_view name, std::span<const WordToken> tokens, std::size_t at,
                       Letters letters = Letters::any) const;
  // The same for an entry whose last word is token `last`.
  std::size_t ending(std::string_view name, std::span<const WordToken> tokens, std::size_t last,
                     Letters letters = Letters::any) const;

  // Every class name, and the entries of one class as written.
  std::vector<std::string> names() const;
  std::vector<std::string> entries(std::string_view name) const;

 private:
  struct Entry {
    std::string written;
    std::vector<WordToken> words;
  };
  const std::vector<Entry>& find(std::string_view name) const;
  static bool fits(const Entry& entry, std::span<const WordToken> tokens, std::size_t at,
                   Letters letters);
  std::map<std::string, std::vector<Entry>, std::less<>> classes_;
};

// The text of dictation_words.txt, as built into the program.
std::string_view dictation_words_text();

}  // namespace lumivane::core::assistant
