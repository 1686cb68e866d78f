#pragma once

// How a dictation is read, by grammar:
// 1. A dictation is the command ("add to the report", "add that to the findings", "new
//    finding") with the finding after it or before it. The finding is the reader's words,
//    and a content word of it is never taken off ("sure enough the stone has passed",
//    "absolutely no free fluid", "recommend MRI if possible").
// 2. Taken off are only closed classes that cannot be a finding, and only where they stand
//    in front of the command or of the finding: hesitations in every written form ("um",
//    "uh-huh", "mm-hmm", with or without a stop) and replies that never open a finding
//    ("yes", "okay", "thanks"); replies that may open one ("sure", "great", "absolutely")
//    only with a stop after them or the command next; a side, a negation or a time
//    ("right", "no", "now") only before the command's verb. After the finding go the
//    hesitations before the command and the courtesies and hedges ("thanks", "could you").
// 3. Words that ask, decline or doubt the command, set a condition on it ("if it grows",
//    "unless", "in case", "assuming", "suppose") or speak to the assistant are no finding:
//    the message records nothing and goes on to the router and the model.

#include <string>
#include <string_view>

namespace lumivane::core::assistant {

// What comes next after the words taken off the front of a message.
enum class Next {
  request,  // the command's verb ("right add to the report ..."): every reply goes
  finding,  // the finding ("yes small hernia add that ..."): only what cannot open it goes
};

// The message without the hesitations and replies in front of it ("um", "uh-huh", "yes",
// "thanks", "great job"). Before the finding a reply that may open one ("sure", "great")
// goes only with a stop after it, and a side, a negation or a time ("right", "no", "now")
// stays: "right, 6 mm nodule", "sure enough the stone has passed".
std::string without_leading_replies(std::string_view message, Next next);

// The finding's words without the hesitations in front of them ("um", "uh-huh"); words
// stay ("ok - 3 cm mass").
std::string without_leading_hesitations(std::string_view words);

// The message without the courtesy at its end (", thanks", "thank you", ", please"): "add
// trace ascites to the report, thanks" asks what "add trace ascites to the report" asks.
std::string without_trailing_courtesy(std::string_view message);

// The words without the hedges, requests and hesitations at their end ("I'd", "you can",
// "could you please", "go ahead", "which you should mention", "thanks", "um"): "Bilateral
// renal cysts I'd" gives "Bilateral renal cysts". "too", "also", "as well" and "if
// possible" stay: they may be the finding's ("the left ovary is enlarged too", "recommend
// MRI if possible").
std::string without_trailing_hedges(std::string_view words);

// True when the words read as a finding: they hold a letter or digit, and more than
// replies and interjections ("please", "uh huh", "too"), and they neither ask by their
// first words or their form ("is the liver enlarged", "hows the aorta", "whether there is
// a fracture", "the cyst is it new"; not "what appears to be a cyst", "no cause for why
// the duct is dilated"), nor decline or doubt the request ("don't", "never mind", "no
// need to", "I don't think we should", "I wonder if"), nor set a condition ("if it grows",
// "unless it resolves", "in case", "assuming"), nor speak to or of the assistant
// or the speaker ("your impression", "the AI", "I'll", "I think I already"; not the
// finding's "as you would expect"), nor are a bare reference alone ("that",
// "everything"). Findings in hedged form ("Cannot exclude a pneumothorax", "Could
// represent atelectasis") are findings.
bool reads_as_finding(std::string_view words);

}  // namespace lumivane::core::assistant
