#pragma once

// Whether the words a dictation pattern took from a message are a finding to dictate.
// Spoken messages come without question marks, so "did you add that to my findings"
// reads as the finding "Did you", and "add to the report what is this" as "What is this",
// unless the words are checked. One rule serves every pattern: replies and fillers in
// front are taken off, hedges and requests at the end are taken off, and what is left
// must read as a finding.

#include <string>
#include <string_view>

namespace lumivane::core::assistant {

// The words without the replies and fillers in front of them ("yes", "um", "thanks",
// "great job", "yeah go ahead and"): "yes add that to the report" asks for nothing more
// than "add that to the report". A word that may open a finding ("no", "right", "well",
// "great") counts only with a stop after it ("no, add ..."), or alone.
std::string without_leading_fillers(std::string_view words);

// The words without the hedges and requests at their end ("I'd", "you can", "could you
// please", "go ahead", "which you should mention", "thanks", "too"): "Bilateral renal cysts
// I'd" gives "Bilateral renal cysts".
std::string without_trailing_hedges(std::string_view words);

// True when the words, fillers and hedges already taken off, read as a finding: they hold
// a letter or digit and more than "please", and they neither ask ("is the liver
// enlarged", "what is this", "whether there is a fracture", "did you see"), nor decline or
// take the request back ("don't", "never mind", "no need to"), nor speak to or of the
// assistant ("your impression", "the AI", "I'll"), nor are a reply, a filler or a bare
// reference alone ("no", "that", "everything"). Findings in hedged form ("Cannot exclude
// a pneumothorax", "Could represent atelectasis", "What appears to be a cyst") are
// findings.
bool reads_as_finding(std::string_view words);

}  // namespace lumivane::core::assistant
