#pragma once

// Whether the words a dictation pattern took from a message are a finding to dictate, and
// what around them stands outside the finding. Spoken messages come without question
// marks, so "did you add that to my findings" reads as the finding "Did you", and "add to
// the report what is this" as "What is this", unless the words are checked. A finding
// keeps every word the reader said inside it: only the replies and interjections before
// the request and the courtesies and hedges after the finding are taken off, and a word
// that could belong to the finding ("right", "no", "now", "so called", "ok") stays.

#include <string>
#include <string_view>

namespace lumivane::core::assistant {

// What comes next after the words taken off the front of a message.
enum class Next {
  request,  // the request's verb ("yes, add to the report ..."): every reply goes
  finding,  // the finding itself ("yes small hernia add that ..."): only interjections go
};

// The message without the replies and interjections in front of it ("yes", "um",
// "thanks", "great job", "uh huh"). Before the request also "no", "right" and "well"
// with a stop after them ("no, add ..."), and "now", "then" and "actually"; before the
// finding those stay, as they may be its first word ("right, 6 mm nodule").
std::string without_leading_replies(std::string_view message, Next next);

// The finding's words without the hesitations in front of them ("um", "uh"); words stay
// ("ok - 3 cm mass").
std::string without_leading_hesitations(std::string_view words);

// The message without the courtesy at its end (", thanks", "thank you", ", please"): "add
// trace ascites to the report, thanks" asks what "add trace ascites to the report" asks.
std::string without_trailing_courtesy(std::string_view message);

// The words without the hedges and requests at their end ("I'd", "you can", "could you
// please", "go ahead", "which you should mention", "thanks"): "Bilateral renal cysts I'd"
// gives "Bilateral renal cysts". "too", "also" and "as well" stay: they may be the
// finding's ("the left ovary is enlarged too").
std::string without_trailing_hedges(std::string_view words);

// True when the words read as a finding: they hold a letter or digit, and more than
// replies and interjections ("please", "uh huh", "too"), and they neither ask by their
// first words or their form ("is the liver enlarged", "hows the aorta", "whether there is
// a fracture", "the cyst is it new"; not "what appears to be a cyst", "no cause for why
// the duct is dilated"), nor decline or doubt the request ("don't", "never mind", "no
// need to", "I don't think we should", "I wonder if"), nor speak to or of the assistant
// or the speaker ("your impression", "the AI", "I'll", "I think I already"; not the
// finding's "as you would expect"), nor are a bare reference alone ("that",
// "everything"). Findings in hedged form ("Cannot exclude a pneumothorax", "Could
// represent atelectasis") are findings.
bool reads_as_finding(std::string_view words);

}  // namespace lumivane::core::assistant
