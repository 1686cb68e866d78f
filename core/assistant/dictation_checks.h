#pragma once

// Whether the words in front of an "add this to the report" command are a finding to
// dictate. Spoken messages come without question marks, so "did you add that to my
// findings" reads as the finding "Did you" unless the words are checked.

#include <string>
#include <string_view>

namespace lumivane::core::assistant {

// The words with a request to the assistant at their end taken off ("Small effusion,
// could you please" gives "Small effusion,"); the words unchanged when there is none.
std::string without_trailing_request(std::string_view words);

// True when the words ask a question ("did you", "should I"), decline or put the
// adding off ("no need to", "don't forget to", "don't"), or speak to or of the
// assistant ("you don't have to", "I'll") instead of stating a finding. Findings in
// hedged form ("Cannot exclude a pneumothorax", "Could represent atelectasis") are
// findings.
bool is_not_a_finding(std::string_view words);

}  // namespace lumivane::core::assistant
