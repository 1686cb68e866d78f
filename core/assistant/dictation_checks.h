#pragma once

// How a dictation is read. The rule records a message only when it can vouch for it:
// 1. The message is one of the command's three forms (phrase_patterns.cpp): the command
//    with the finding after it, the finding with the command after it, or "new finding".
// 2. Every word outside the command and the finding belongs to a closed class that can
//    never be a finding (hesitations, replies, courtesies, the start of the command) and
//    stands at the finding's edge; the classes are data (dictation_words.txt). A word
//    that may be a reply or the finding's own ("right, no effusion", "OK, ...") cannot be
//    vouched for. Capitals count at the finding's edge: "MM" and "OK" are its words.
// 3. The finding reads as a statement, judged by its form: it holds a word of no class,
//    and it does not open with a condition, a time, a question, a request to the
//    assistant, the speaker or a prohibition, does not speak to the assistant, ask, or
//    take itself back, and does not run on into the command ("no need to add that").
// What the rule cannot vouch for it leaves whole: the message goes on unchanged to the
// router and the model, which records a dictation with its own tool. A recorded finding
// holds every word the reader said between its edges.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/assistant/dictation_words.h"

namespace lumivane::core::assistant {

// Where the finding stands: after the command, or opening the message before it.
enum class FindingPlace { after_command, before_command };

// The words in front of a command: hesitations, replies, courtesies and the like.
struct Lead {
  std::size_t end = 0;      // the first token after them
  bool needs_verb = false;  // one of them may be a word of the message ("right", "well")
                            // and is taken for a reply only before the command's verb
};
Lead read_lead(std::span<const WordToken> tokens);

// The first token of the courtesies and stops that end the message ("..., thanks").
std::size_t courtesy_tail(std::span<const WordToken> tokens);

// The finding that stands in bytes [begin, end) of the message: its words with only the
// closed classes at its edges taken off, upper-cased first, when the rule can vouch for
// it; none otherwise.
std::optional<std::string> read_finding(std::string_view message, std::span<const WordToken> tokens,
                                        std::size_t begin, std::size_t end, FindingPlace place);

}  // namespace lumivane::core::assistant
