/*
 * Tests the phrase rules that turn typed or spoken messages into viewer operations without asking
 * the model, and the helpers around them. Messages go through the number readers, the dictation
 * matcher and the repeat matcher; an empty result means the message is left for the model. The
 * dictation matcher gets the most cover: fixed cases, several labelled tables, generated sentences
 * and a scan of the rule's own source text. The remaining tests follow a decision from the offered
 * choices through the checked answer to the finished route, and check how the viewer's state is
 * read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <span>
#include <sstream>

#include "core/assistant/decision_answers.h"
#include "core/assistant/dictation_words.h"
#include "core/assistant/message_numbers.h"
#include "core/assistant/phrase_patterns.h"
#include "core/assistant/route_builders.h"
#include "core/assistant/view_descriptions.h"
#include "core/assistant/viewer_view.h"
#include "protocol/json/json.h"
#include "tests/core/assistant/dictation_probes.h"
#include "tests/core/assistant/dictation_table.h"
#include "tests/core/assistant/dictation_table_apart.h"
#include "tests/core/assistant/dictation_table_fourth.h"
#include "tests/core/assistant/dictation_table_third.h"

namespace lumivane::core::assistant {
namespace {

// Dereferences without a check, so pass only text known to be valid JSON.
json::Value parse(std::string_view text) {
  return *json::parse(text);
}
std::string compact(const json::Value& v) {
  return json::to_json(v);
}

TEST(MessageNumbers, ReadsDigitsThenWords) {
  // Zero, a sign and a decimal point are not read: "-3" gives 3 and "1.5" gives 1 and 5. A value
  // said twice is listed once, so "twenty twenty" gives a single 20. "Hundred" multiplies only a
  // small number word: "two hundred fifty five" is 255, but "nineteen hundred" is 19 and "a
  // hundred" nothing. The last row stops at six numbers.
  const std::vector<std::pair<std::string, std::vector<double>>> cases = {
      {"go to image 12", {12}},
      {"slice 12 of 40", {12, 40}},
      {"twenty five", {25}},
      {"twenty-five", {25}},
      {"Twenty Five", {25}},
      {"one hundred and twenty three", {123}},
      {"two hundred fifty five", {255}},
      {"five hundred", {500}},
      {"nineteen hundred", {19}},
      {"three four", {3, 4}},
      {"twenty twenty", {20}},
      {"ten five", {10, 5}},
      {"five and six", {5, 6}},
      {"zero 0", {}},
      {"200000", {}},
      {"12 and twelve", {12}},
      {"1.5", {1, 5}},
      {"-3", {3}},
      {"a hundred", {}},
      {"1 2 3 4 5 6 seven", {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(find_message_numbers(text), expected) << text;
}

// The first number is the width and the second the centre, so a message with only one gives
// nothing. A minus counts as a sign when it touches the digits behind it and no digit stands
// before it: "1500 -600" has a centre of -600, while "400 - 40" has 40. The typographic minus is
// read the same way.
TEST(MessageNumbers, WindowKeepsTheSignOfTheCentre) {
  EXPECT_EQ(find_window_numbers("window 1500 -600"), (std::pair<double, double>{1500, -600}));
  EXPECT_EQ(find_window_numbers("window 400 40"), (std::pair<double, double>{400, 40}));
  EXPECT_EQ(find_window_numbers("width four hundred centre forty"),
            (std::pair<double, double>{400, 40}));
  EXPECT_EQ(find_window_numbers("window 1500 \u2212600"), (std::pair<double, double>{1500, -600}));
  EXPECT_FALSE(find_window_numbers("window -600"));
  // A minus between two digits joins them; it is no sign.
  EXPECT_EQ(find_window_numbers("window 400-40"), (std::pair<double, double>{400, 40}));
  EXPECT_EQ(find_window_numbers("window 400\u221240"), (std::pair<double, double>{400, 40}));
  EXPECT_EQ(find_window_numbers("-1500 -600"), (std::pair<double, double>{-1500, -600}));
  EXPECT_EQ(find_window_numbers("window 400 - 40"), (std::pair<double, double>{400, 40}));
}

TEST(ChoiceList, OrdersLikeObjectKeys) {
  ChoiceList list;
  // "07" is no canonical integer and 4294967295 lies past the largest array index, so both keep
  // their place of insertion behind the sorted numbers.
  for (const char* name : {"10", "a1", "9", "07", "100", "4294967295", "4294967294"})
    list.add(name, name);
  // Adding a name again replaces its description but neither doubles it nor moves it.
  list.add("9", "nine");
  EXPECT_EQ(list.names(),
            (std::vector<std::string>{"9", "10", "100", "4294967294", "a1", "07", "4294967295"}));
  // The first fourteen characters are enough to show the replaced description and the start of the
  // next key.
  EXPECT_EQ(compact(json::Value(list.to_object())).substr(0, 14), R"({"9":"nine","1)");
}

// An answer can fail in two ways, told apart by the error text. It is unusable when its form is
// wrong: another type, or a confidence that is no number or lies outside 0 to 1. It is invalid
// when the form is right but the content does not fit what was offered.
TEST(DecisionAnswers, ChecksAgainstWhatWasOffered) {
  const std::vector<std::string> offered{"next_image", "general"};
  struct Case {
    const char* answer;
    const char* failure;  // empty: accepted
  };
  // The first row ties at 0.5 and is accepted, so the choice need not be the single most probable
  // label. It must not be a less probable one, though: "general" at 0.3 against 0.7 is refused
  // although both labels were offered and the sum is 1. Its confidence of 1 does not save it.
  const Case cases[] = {
      {R"({"type":"choice","choice":"general","confidence":0.5,"probabilities":{"next_image":0.5,"general":0.5}})",
       ""},
      {R"({"choice":"general","confidence":0.9,"probabilities":{"general":0.9}})", "invalid"},
      {R"({"choice":"general","confidence":1.2,"probabilities":{"general":1}})", "no usable"},
      {R"({"choice":"general","confidence":"high","probabilities":{"general":1}})", "no usable"},
      {R"({"type":"noul","choice":"general","confidence":1,"probabilities":{"general":1}})",
       "no usable"},
      {R"({"choice":"other","confidence":1,"probabilities":{"general":1}})", "invalid"},
      {R"({"choice":"general","confidence":1,"probabilities":{}})", "invalid"},
      {R"({"choice":"general","confidence":1,"probabilities":{"general":0.3,"next_image":0.7}})",
       "invalid"},
      {R"({"choice":"general","confidence":1,"probabilities":{"general":1,"x":0}})", "invalid"},
  };
  for (const Case& c : cases) {
    json::Object answers;
    answers.insert_or_assign("operation", parse(c.answer));
    auto read = parse_decision_answer(answers, "operation", offered);
    // An empty failure text marks the accepted row. The others must also name the question in
    // their message, so the key passed in has to reach the error.
    if (std::string_view(c.failure).empty()) {
      ASSERT_TRUE(read) << c.answer;
      EXPECT_EQ(read->choice, "general");
      EXPECT_EQ(read->distribution.size(), 2u);
    } else {
      ASSERT_FALSE(read) << c.answer;
      EXPECT_EQ(read.error(), std::string(c.failure) == "invalid"
                                  ? "The navigator gave an invalid answer for operation."
                                  : "The navigator gave no usable answer for operation.");
    }
  }
  // Each refused entry has one thing wrong: "a" has a good value under the wrong type, and "b" has
  // a value above 1. Only "c" is right in both, and its literal parses to the same double, so
  // exact equality is fine.
  json::Object answers;
  answers.insert_or_assign("a", parse(R"({"type":"choice","noul":0.7})"));
  answers.insert_or_assign("b", parse(R"({"noul":1.5})"));
  answers.insert_or_assign("c", parse(R"({"type":"noul","noul":0.7})"));
  EXPECT_FALSE(read_predicate_probability(answers, "a"));
  EXPECT_FALSE(read_predicate_probability(answers, "b"));
  EXPECT_EQ(read_predicate_probability(answers, "c"), 0.7);
}

// Dictations, with the finding they keep, and messages that only look like one: a
// question, a refusal or talk to the assistant goes on to the router (voice input sends
// no question marks).
TEST(PhrasePatterns, Dictation) {
  // A finding behind the command keeps its closing stop ("Small hiatal hernia."), while one before
  // the command loses the stop that parts the two ("The kidneys are normal"). Only the first
  // letter is raised, and that may lengthen the text: a leading sharp s becomes "SS" while the one
  // further in stays.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"please add to the report: small hiatal hernia.", "Small hiatal hernia."},
      {"The liver is normal, add this to the report please", "The liver is normal"},
      {"new finding: 4 mm nodule in the right lower lobe", "4 mm nodule in the right lower lobe"},
      {"ADD TO REPORT: x", "X"},
      {"add to the report: \u00DFtra\u00DFe", "SStra\u00DFe"},
      {"add to the report: no pleural effusion", "No pleural effusion"},
      {"no pleural effusion, add that to the report", "No pleural effusion"},
      {"The kidneys are normal. Add this to the report.", "The kidneys are normal"},
      {"small effusion can you add that to the report", "Small effusion"},
      {"Mild cardiomegaly, could you please add this to my findings", "Mild cardiomegaly"},
      {"mild wall thickening, go ahead and add that to the report", "Mild wall thickening"},
      {"cannot exclude a small pneumothorax add it to the findings",
       "Cannot exclude a small pneumothorax"},
      {"could represent atelectasis, add that to the report", "Could represent atelectasis"},
      {"may reflect scarring add that to my observations", "May reflect scarring"},
      {"grade I spondylolisthesis at L5, add this to the report",
       "Grade I spondylolisthesis at L5"},
      {"what appears to be a small cyst in the liver, add that to the report",
       "What appears to be a small cyst in the liver"},
      {"there is a 5 mm nodule add that to the report", "There is a 5 mm nodule"},
      {"the appendix is not seen, add that to the report", "The appendix is not seen"},
      {"nodule unchanged from prior and add that to the report", "Nodule unchanged from prior"},
      {"I think it is a cyst, add that to the report", std::nullopt},  // the speaker's view
      {"new observation: the aorta is ectatic", "The aorta is ectatic"},
      {"add as a finding: small hiatal hernia", "Small hiatal hernia"},
      {"okay also put in my findings that the spleen is enlarged", "The spleen is enlarged"},
      {"can you add to the report that the liver is normal", "The liver is normal"},
      {"write to the findings: degenerative changes", "Degenerative changes"},
      {"add this to the report", std::nullopt},
      {"note that the aorta is ectatic", std::nullopt},
      {"please add this to the report", std::nullopt},
      {"Can you add this to the report?", std::nullopt},
      {"could you add that to my findings please?", std::nullopt},
      {"Don't add this to the report.", std::nullopt},
      {"Don\u2019t add this to the report.", std::nullopt},
      {"did you add that to my findings", std::nullopt},
      {"should I add this to the report", std::nullopt},
      {"no need to add that to the report", std::nullopt},
      {"I do not want you to add that to my report", std::nullopt},
      {"you don't have to add it to the findings", std::nullopt},
      {"don't forget to add that to the report", std::nullopt},
      {"don't forget, add that to the report", std::nullopt},
      {"can you add that to my findings", std::nullopt},
      {"could you please add this to the report", std::nullopt},
      {"would you add it to my observations", std::nullopt},
      {"have you put that in the report", std::nullopt},
      {"did you already add that to the report", std::nullopt},
      {"why did you add that to the report", std::nullopt},
      {"shouldn't we add this to the report", std::nullopt},
      {"the nodule, did you add it to the report", std::nullopt},
      {"is it ok to add this to the report", std::nullopt},
      {"do I need to add this to the report", std::nullopt},
      {"remember to add that to my findings", std::nullopt},
      {"I want to add this to my findings", std::nullopt},
      {"I'll add that to the report", std::nullopt},
      {"we should add this to the findings", std::nullopt},
      {"let's add this to the report", std::nullopt},
      {"you can add this to the report", std::nullopt},
      {"I'd like you to put that in the report", std::nullopt},
      {"never mind, add that to the report", std::nullopt},
      {"why not add this to the report", std::nullopt},
      // A negation or a side without a stop is a reply only before the command's verb.
      {"no finding of a fracture", std::nullopt},
      {"right finding small nodule", std::nullopt},
  };
  for (const auto& [message, expected] : cases) {
    std::optional<NavigatorOperation> op = match_report_dictation(message);
    // No expected text means the message must be passed on, so any operation here is an error,
    // whatever it holds.
    if (!expected) {
      EXPECT_FALSE(op) << message;
      continue;
    }
    // Asserted, not just expected, since the lines below dereference the operation.
    ASSERT_TRUE(op) << message;
    EXPECT_EQ(op->name, "add_report_observation");
    EXPECT_EQ(op->arguments.as_object().find("text")->as_string(), *expected) << message;
  }
}

// Every row of a table as voice gives it: a dictation records its finding's words or
// nothing (then the model records it), every other row records nothing, and the rule
// itself records at least 95 % of the dictations. A disputed row records what its entry
// says, which its label does not.
void expect_table_holds(std::span<const testing::DictationRow> table,
                        std::span<const testing::DisputedRow> disputed = {}) {
  using testing::Said;
  // Both counts are needed for the share at the end. A silent dictation is no failure by itself,
  // only a loss in that share.
  std::size_t dictations = 0, recorded = 0;
  for (const testing::DictationRow& row : table) {
    const std::string message(row.message);
    std::optional<NavigatorOperation> op = match_report_dictation(message);
    // Found by the exact message text, so an entry must be changed together with its row.
    const auto dispute = std::ranges::find(disputed, row.message, &testing::DisputedRow::message);
    // Counted before the dispute is looked at: a disputed row labelled as a dictation raises the
    // total but never the recorded count, and so lowers the share.
    dictations += row.said == Said::dictation;
    if (dispute != disputed.end()) {
      // An assertion in this helper ends the helper, not the calling test, so the rest of the
      // table then goes unchecked while the caller's own checks still run.
      ASSERT_TRUE(op) << message;
      EXPECT_EQ(op->arguments.as_object().find("text")->as_string(), dispute->recorded);
      // Keeps the list of disputes current: once the rule records what the label says, the entry
      // has to be removed.
      EXPECT_NE(dispute->recorded, row.finding) << message << ": no longer disputed";
      continue;
    }
    if (row.said != Said::dictation) {
      EXPECT_FALSE(op) << message << " -> " << compact(op ? op->arguments : json::Value());
      continue;
    }
    if (!op) continue;  // left to the model
    ++recorded;
    EXPECT_EQ(op->arguments.as_object().find("text")->as_string(), row.finding) << message;
  }
  // Each dispute must match a row of the table; otherwise a misspelt entry would sit there without
  // any effect.
  for (const testing::DisputedRow& d : disputed)
    EXPECT_NE(std::ranges::find(table, d.message, &testing::DictationRow::message), table.end())
        << d.message;
  // Kept in whole numbers to avoid rounding: 38 of 40 passes as 3800 against 3800, and 37 fails
  // with 3700. A table without dictations passes as 0 against 0, so the callers check the size or
  // the mix of kinds themselves.
  EXPECT_GE(recorded * 100, dictations * 95) << recorded << " of " << dictations;
}

TEST(PhrasePatterns, DictationTable) {
  using testing::Said;
  expect_table_holds(testing::kDictationTable);
  // Looking up a kind that never occurs creates a zero, so the check below fails for it instead of
  // throwing.
  std::map<Said, std::size_t> seen;
  for (const testing::DictationRow& row : testing::kDictationTable) ++seen[row.said];
  // These floors keep the table from being thinned out until the share above says little.
  EXPECT_GE(std::size(testing::kDictationTable), 150u);
  for (Said said : {Said::dictation, Said::question, Said::refusal, Said::remark, Said::reply})
    EXPECT_GE(seen[said], 10u);
}

// The table written apart from the rule.
TEST(PhrasePatterns, DictationTableWrittenApart) {
  expect_table_holds(testing::kDictationTableApart, testing::kDisputedApart);
  // An exact count, so adding or removing a row means changing this number too.
  EXPECT_EQ(std::size(testing::kDictationTableApart), 131u);
}

// The third table written apart, kept as a data file, with every kind the rule reads.
TEST(PhrasePatterns, DictationTableThirdWrittenApart) {
  using testing::Said;
  const std::span<const testing::DictationRow> table = testing::dictation_table_third();
  // A file that cannot be opened yields an empty table, which the row checks would accept, so the
  // size matters here.
  EXPECT_GE(table.size(), 100u);
  expect_table_holds(table, testing::kDisputedThird);
  std::map<Said, std::size_t> seen;
  for (const testing::DictationRow& row : table) ++seen[row.said];
  // At least five rows of each listed kind keep the refusals in the file as well tested as the
  // dictations.
  for (Said said :
       {Said::question, Said::refusal, Said::remark, Said::reply, Said::doubt, Said::condition})
    EXPECT_GE(seen[said], 5u);
}

// Messages once read wrong: each that is no dictation records nothing, and the rule
// records each dictation with exactly the reader's words.
TEST(PhrasePatterns, DictationProbes) {
  expect_table_holds(testing::kDictationProbes);
  // The helper above tolerates one silent dictation in twenty. This second pass takes that away:
  // each dictation in this table has to be recorded.
  for (const testing::DictationRow& row : testing::kDictationProbes) {
    if (row.said != testing::Said::dictation) continue;
    std::optional<NavigatorOperation> op = match_report_dictation(row.message);
    EXPECT_TRUE(op) << row.message << " is left to the model";
  }
}

// The fourth table written apart, with every kind the rule leaves to the model.
TEST(PhrasePatterns, DictationTableFourthWrittenApart) {
  using testing::Said;
  // No disputes are passed, so every row must follow its label. The path of the file comes from
  // the build.
  const std::span<const testing::DictationRow> table = testing::dictation_table_fourth();
  EXPECT_GE(table.size(), 150u);
  expect_table_holds(table);
  std::map<Said, std::size_t> seen;
  for (const testing::DictationRow& row : table) ++seen[row.said];
  // Nine kinds that must record nothing are asked for, each at least three times, so none can
  // vanish from the file unnoticed.
  for (Said said : {Said::question, Said::refusal, Said::remark, Said::reply, Said::doubt,
                    Said::condition, Said::request, Said::model, Said::unclear})
    EXPECT_GE(seen[said], 3u);
}

// No side, negation, time, size or certainty word is taken off a finding, whatever form
// the dictation takes and whatever reply or courtesy stands around it: the command first
// records the finding whole; a finding that opens the message is recorded whole or left
// to the model (a side or a negation set off by a stop there may be a reply); a finding
// between the verb and the target is no form of the command and is left to the model.
TEST(PhrasePatterns, DictationKeepsEverySideNegationTimeAndCertaintyWord) {
  // Every word here changes what a finding means, so losing one would put a wrong statement into
  // the report.
  const std::string_view words[] = {
      "right",        "left",      "bilateral",  "no",       "not",       "without",
      "now",          "new",       "previously", "prior",    "so-called", "so called",
      "possible",     "possibly",  "likely",     "probable", "probably",  "definite",
      "questionable", "suspected", "large",      "small"};
  // The place of the finding decides what is expected: behind the command it must be recorded
  // whole, before it it may be recorded whole or not at all, and in between nothing may be
  // recorded.
  enum class Form { after, before, between };
  // Each template holds one pair of braces where the finding goes. With 22 words giving 59
  // findings and 21 templates, the loops below try 1239 messages.
  const std::pair<Form, std::string_view> forms[] = {
      // The request first.
      {Form::after, "add to the report {}"},
      {Form::after, "add to the report: {}"},
      {Form::after, "yes, add to the findings {}"},
      {Form::after, "um add to the report {}, thanks"},
      {Form::after, "okay so put in my findings {}"},
      {Form::after, "no, add to the report {}"},
      {Form::after, "include in the findings - {}"},
      // The finding first.
      {Form::before, "{} add that to the report"},
      {Form::before, "{}, add this to the findings please"},
      {Form::before, "yes {} add that to the report"},
      {Form::before, "um, {}, add it to the report"},
      {Form::before, "{}, I'd add that to the report"},
      {Form::before, "{} could you add that to the report, thanks"},
      {Form::before, "{}. Add that to the report."},
      // The word finding first.
      {Form::after, "new finding: {}"},
      {Form::after, "finding {}"},
      {Form::after, "okay new observation - {}"},
      // The finding between the verb and the target.
      {Form::between, "add {} to the report"},
      {Form::between, "please add {} to the findings, thank you"},
      {Form::between, "yes add {} to the report"},
      {Form::between, "could you put {} in the report too"}};
  const auto fill = [](std::string_view form, std::string_view finding) {
    std::string out(form);
    // Only the first pair of braces is filled, and a template without one would make the
    // replacement throw. The lambda's deduced return type drops the reference that replace
    // returns, so the caller gets a copy and not a reference to the local string.
    return out.replace(out.find("{}"), 2, finding);
  };
  for (std::string_view word : words) {
    const bool negation = word == "no" || word == "not" || word == "without";
    const bool joined = word.starts_with("so");
    // Up to three findings are made per word: in front without a stop, in front with a comma, and
    // at the end. The comma is the hard case, since "right, 8 mm nodule" could also be a reply.
    // "So-called" is used only without a comma, and a negation is not put at the end.
    std::vector<std::string> findings{fill("{} 8 mm nodule in the left lobe", word)};
    if (!joined) findings.push_back(fill("{}, 8 mm nodule in the left lobe", word));
    if (!negation && !joined) findings.push_back(fill("8 mm nodule in the left lobe, {}", word));
    for (const std::string& finding : findings) {
      std::string expected = finding;
      // The matcher raises only the first letter, so the expected text does the same. The cast
      // matters because toupper is undefined for negative values.
      expected[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(expected[0])));
      for (const auto& [place, form] : forms) {
        const std::string message = fill(form, finding);
        std::optional<NavigatorOperation> op = match_report_dictation(message);
        if (place == Form::between) {
          EXPECT_FALSE(op) << message;
        } else if (!op) {
          // Silence is accepted only for a finding that opens the message; a command that comes
          // first has to add something.
          EXPECT_EQ(place, Form::before) << message << " adds nothing";
        } else {
          EXPECT_EQ(op->arguments.as_object().find("text")->as_string(), expected) << message;
        }
      }
    }
  }
}

// Over every dictation of the tables, the recorded finding is the message's own words,
// and a word of the message left out of it is the command's, a hesitation or a reply that
// is never a finding's, or a reply that may be one ("sure", "right", "absolutely") only
// where it stands alone: a stop after it, or the command's verb next.
TEST(PhrasePatterns, NoContentWordOfAFindingIsTakenOff) {
  // The words of a message, lower-cased (but "ER", a receptor), split at all but letters,
  // digits and apostrophes, each with whether a stop follows it.
  struct Word {
    // The stop is kept with the word before it, because a reply set off by one may be dropped
    // where the same word without it may not.
    std::string text;
    bool stop_after = false;
  };
  const auto words_of = [](std::string_view text) {
    std::string flat(text);
    // Each of these characters takes three bytes in UTF-8, hence the fixed length in the
    // replacement. Dashes become plain gaps, while an ellipsis becomes a comma and so counts as a
    // stop.
    for (const auto& [from, to] :
         {std::pair{"\u2019", "'"}, {"\u2014", " "}, {"\u2013", " "}, {"\u2026", ","}})
      for (std::size_t at; (at = flat.find(from)) != std::string::npos;) flat.replace(at, 3, to);
    std::vector<Word> words;
    std::string word;
    // Ends the current word, if there is one. The stop goes to the last finished word even when a
    // space came between them, as in "effusion , add".
    const auto close = [&](bool stop) {
      // Compared before the case is lowered: "ER" as written stays apart from the hesitation "er",
      // which is listed below as never being content.
      if (!word.empty() && word != "ER")
        for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!word.empty()) words.push_back({word});
      word.clear();
      if (stop && !words.empty()) words.back().stop_after = true;
    };
    for (const char c : flat) {
      const auto u = static_cast<unsigned char>(c);
      // Bytes from 0x80 up stay inside the word, so letters outside ASCII are not torn into
      // pieces.
      if (std::isalnum(u) || c == '\'' || u >= 0x80)
        word += c;
      else
        close(std::string_view(",.;:!?").find(c) != std::string_view::npos);
    }
    close(false);
    return words;
  };
  // These are excused wherever they stand, including "new", which opens commands such as "new
  // finding". A "new" lost from a finding would therefore pass here; the generated sentences in
  // the test before this one catch it.
  const std::set<std::string, std::less<>> command = {
      "add",         "put",          "record",  "note",     "save",   "log",    "include",
      "append",      "write",        "this",    "that",     "it",     "the",    "following",
      "to",          "in",           "into",    "on",       "under",  "my",     "our",
      "observation", "observations", "finding", "findings", "report", "as",     "a",
      "an",          "another",      "new",     "please",   "and",    "also",   "can",
      "could",       "would",        "you",     "go",       "ahead",  "don't",  "forget",
      "remember",    "make",         "be",      "too",      "should", "may",    "might",
      "must",        "which",        "mention", "i'd",      "i",      "thanks", "thank",
      "lot"};
  // Hesitations, greetings and thanks, excused wherever they stand, like the command's words.
  const std::set<std::string, std::less<>> never_content = {
      "uh",    "uhh", "um",  "umm",    "er",     "erm",   "hmm",  "hm",   "mm", "mhm", "huh",
      "ah",    "oh",  "yes", "yeah",   "yep",    "yup",   "ok",   "okay", "o",  "k",   "alright",
      "hello", "hi",  "hey", "got",    "oops",   "sorry", "cool", "wow",  "so", "uhm", "eh",
      "pls",   "plz", "thx", "kindly", "cheers", "many",  "very", "much"};
  // These words can be content, as in "right lobe" or "no fracture", so leaving one out has to be
  // justified by what stands behind it.
  const std::set<std::string, std::less<>> alone_only = {
      "sure",       "right",       "no",      "well", "great",   "good",
      "fine",       "nice",        "perfect", "job",  "catch",   "absolutely",
      "definitely", "interesting", "now",     "then", "actually"};
  // The command's own "make sure to", "be sure to" and "as well".
  const std::set<std::pair<std::string, std::string>> joined = {
      {"make", "sure"}, {"be", "sure"}, {"as", "well"}};
  const std::set<std::string, std::less<>> verbs = {"add", "put",     "record", "note", "save",
                                                    "log", "include", "append", "write"};
  std::vector<std::span<const testing::DictationRow>> tables = {
      testing::kDictationTable, testing::kDictationTableApart, testing::dictation_table_third(),
      testing::dictation_table_fourth()};
  std::size_t dictations = 0;
  for (std::span<const testing::DictationRow> table : tables) {
    for (const testing::DictationRow& row : table) {
      if (row.said != testing::Said::dictation) continue;
      std::optional<NavigatorOperation> op = match_report_dictation(row.message);
      if (!op) continue;  // the table tests say so
      ++dictations;
      const std::vector<Word> said = words_of(row.message);
      // A multiset, since a word may be said twice and recorded once. What remains after the
      // finding's words are removed is what the matcher took off. For "add to the report no
      // fracture, many thanks" with "No fracture" recorded, that is add, to, the, report, many and
      // thanks.
      std::multiset<std::string> left;
      for (const Word& w : said) left.insert(w.text);
      for (const Word& w : words_of(op->arguments.as_object().find("text")->as_string())) {
        const auto at = left.find(w.text);
        // The finding holds a word that was not said, or holds it more often than it was said.
        if (at == left.end()) {
          ADD_FAILURE() << row.message << ": \"" << w.text << "\" was not said";
          continue;
        }
        left.erase(at);
      }
      for (std::size_t i = 0; i < said.size(); ++i) {
        const std::string& w = said[i].text;
        // A word that was recorded fewer times than it was said is charged to its earliest
        // occurrence in the message.
        if (!left.contains(w)) continue;
        left.erase(left.find(w));
        if (command.contains(w) || never_content.contains(w)) continue;
        // Here "sure" and "well" belong to a fixed phrase of the command and need no stop behind
        // them.
        if (i > 0 && joined.contains({said[i - 1].text, w})) continue;
        // A reply that may be a finding's word goes only where it stands alone: a stop
        // after it, or only replies between it and the command's verb.
        bool alone = alone_only.contains(w) && said[i].stop_after;
        // Walks over the words that follow until a stop or a command verb justifies the removal.
        // In "right right, add", the first "right" has no stop, but the second is a reply followed
        // by a comma, so both may go. In "sure add that" the verb comes next and is enough. In
        // "right lobe" the next word is neither reply nor verb, so the walk ends and the check
        // fails.
        for (std::size_t j = i + 1; alone_only.contains(w) && !alone && j < said.size(); ++j) {
          if (verbs.contains(said[j].text)) alone = true;
          if (alone ||
              (!alone_only.contains(said[j].text) && !never_content.contains(said[j].text)))
            break;
          alone = said[j].stop_after;
        }
        EXPECT_TRUE(alone) << row.message << ": \"" << w << "\" was taken off";
      }
    }
  }
  // Silent dictations are skipped above, so this floor makes sure that enough of them were really
  // compared.
  EXPECT_GE(dictations, 300u);
}

// The rule's code holds no word of its classes: they are data, each class named. Its text
// constants hold only class names, stops and the words of the given patterns: the
// command's three, with their politeness, verb and target groups, and the repeat request.
TEST(PhrasePatterns, TheRuleCodeHoldsNoWordOfItsClasses) {
  // Splits at everything but letters and apostrophes. The space added to the text closes the last
  // word, which would otherwise never be stored.
  const auto words_of = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::set<std::string, std::less<>> out;
    std::string word;
    for (const char c : text + " ") {
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '\'') {
        word += c;
      } else if (!word.empty()) {
        out.insert(word);
        word.clear();
      }
    }
    return out;
  };
  // A copy of the pattern text, split the same way as the source constants. Pattern marks cut
  // words apart on both sides, so "ok(?:ay)?" yields "ok" and "ay" here as it does there. If a
  // pattern of the rule gains a word that is also in a class, this copy needs it too.
  const std::string given =
      R"((?:(?:please|ok(?:ay)?|and|also|now|so|can you|could you|would you)[\s,]+)*)"
      R"((?:add|put|record|note|save|log|include|append|write))"
      R"((?:(?:to|in|into|on|under)\s+(?:(?:my|the|our|this)\s+)?(?:observations?|findings?|report))"
      R"(|as\s+(?:an?\s+|another\s+)?(?:observation|finding)))"
      R"( (?:(?:this|that|it|the following)\s+)? (?:that\s+)? (?:please\s+|and\s+)? (?:\s+please)?)"
      R"( (?:an?\s+|another\s+|new\s+)?|new\s+)?(?:observation|finding) (?i)\s+please$ )"
      R"((?i)^(?:(?:and|ok(?:ay)?|now|please|yeah|yes|go|just|so|um|uh)[\s,]+)*(?:one more time)"
      R"(|once more|([0-9]+|one|two|three|four|five|six|seven|eight|nine|ten)\s+more)"
      R"((?:\s+(?:times?|slices?|slides?|images?|steps?))?|(?:do (?:it|that)|same|that)\s+again)"
      R"(|again|another(?:\s+one)?|keep going|more|repeat(?:\s+(?:it|that))?)(?:[\s,]+please)?)"
      // The members of the operations they give.
      R"( text count )";
  const std::set<std::string, std::less<>> allowed = words_of(given);
  std::string constants;
  // Only the files named here are scanned, so code of the rule that moves to another file needs
  // its name added.
  for (const char* file : {"phrase_patterns.cpp", "phrase_patterns.h", "dictation_checks.cpp",
                           "dictation_checks.h", "dictation_words.cpp", "dictation_words.h"}) {
    std::ifstream in(std::string(LUMIVANE_ASSISTANT_SOURCES) + "/" + file);
    ASSERT_TRUE(in) << file;
    for (std::string line; std::getline(in, line);) {
      // Comments may mention any word, so each line is cut at the first double slash; a line
      // without one is kept whole.
      line = line.substr(0, line.find("//"));
      // Escapes ("\u2014", "\p{White_Space}", "\s") are no words.
      line = std::regex_replace(line, std::regex(R"(\\(?:u[0-9A-Fa-f]{4}|p\{\w+\}|.))"), " ");
      // The raw string needs its own delimiter, because the pattern itself contains a closing
      // parenthesis followed by a quote. Escaped quotes are already blanked out and cannot end a
      // literal early.
      const std::regex literal(R"re("([^"]*)")re");
      // The separator added after each literal keeps a phrase from being found across the border
      // of two neighbouring ones.
      for (std::sregex_iterator m(line.begin(), line.end(), literal), end; m != end; ++m)
        constants += (*m)[1].str() + " \n ";
    }
  }
  const std::set<std::string, std::less<>> said = words_of(constants);
  std::string lowered = constants;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const WordClasses& classes = WordClasses::built_in();
  std::size_t entries = 0;
  for (const std::string& name : classes.names()) {
    for (const std::string& entry : classes.entries(name)) {
      ++entries;
      const std::set<std::string, std::less<>> words = words_of(entry);
      // An entry of several words is searched as one phrase, because its single words may well
      // appear in the code for other reasons. It is allowed only where the given patterns contain
      // it too.
      if (words.size() > 1) {
        std::string phrase = entry;
        for (char& c : phrase) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(given.find(phrase) != std::string::npos ||
                    lowered.find(phrase) == std::string::npos)
            << name << ": " << entry;
        continue;
      }
      // Single words are compared as whole words, so an entry "no" is not found inside "note".
      for (const std::string& w : words)
        EXPECT_TRUE(allowed.contains(w) || !said.contains(w)) << name << ": " << entry;
    }
  }
  // An empty class list would pass every check above, so a minimum of classes and entries is
  // required.
  EXPECT_GE(classes.names().size(), 20u);
  EXPECT_GE(entries, 300u);
}

// The letter a and 3998 letters b make 3999 UTF-16 units, and the emoji takes units 4000 and 4001.
// A cut after 4000 would leave half of it, so the whole character goes and 3999 units remain.
TEST(PhrasePatterns, DictationIsCutWithoutSplittingAPair) {
  std::string message = "add to the report: a" + std::string(3998, 'b') + "\U0001F600tail";
  std::optional<NavigatorOperation> op = match_report_dictation(message);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->arguments.as_object().find("text")->as_string(), "A" + std::string(3998, 'b'));
}

// A repeat takes over the last operation and changes only a count it already has. "12 more slices"
// sets the step's count to 12, zero falls back to 1, and "2 more" after a zoom leaves the
// arguments as they were. Nothing is repeated after a fit, without a last operation, or when the
// message is a question.
TEST(PhrasePatterns, RepeatRequests) {
  const NavigatorOperation step{"nav_00000000", "step_viewer_slice",
                                parse(R"({"direction":"next","count":1})")};
  const NavigatorOperation zoom{"nav_00000001", "transform_viewer",
                                parse(R"({"action":"zoomIn"})")};
  const NavigatorOperation fit{"nav_00000002", "transform_viewer", parse(R"({"action":"fit"})")};
  struct Case {
    const char* message;
    const NavigatorOperation* last;
    const char* arguments;  // null: no repeat
  };
  const Case cases[] = {
      {"three more images", &step, R"({"direction":"next","count":3})"},
      {"again", &step, R"({"direction":"next","count":1})"},
      {"0 more images", &step, R"({"direction":"next","count":1})"},
      {"12 more slices", &step, R"({"direction":"next","count":12})"},
      {"2 more", &zoom, R"({"action":"zoomIn"})"},
      {"okay, once more please!", &zoom, R"({"action":"zoomIn"})"},
      {"again?", &zoom, nullptr},
      {"again", &fit, nullptr},
      {"again", nullptr, nullptr},
      {"go to the next series", &step, nullptr},
  };
  for (const Case& c : cases) {
    std::optional<NavigatorOperation> last;
    if (c.last) last = *c.last;
    std::optional<NavigatorOperation> op = match_repeat_request(c.message, last);
    if (c.arguments == nullptr) {
      EXPECT_FALSE(op) << c.message;
      continue;
    }
    ASSERT_TRUE(op) << c.message;
    EXPECT_EQ(op->name, c.last->name);
    // The repeat is an operation of its own, so it must not reuse the id of the one it copies.
    EXPECT_NE(op->id, c.last->id);
    EXPECT_EQ(compact(op->arguments), c.arguments) << c.message;
  }
}

// The call is skipped although it has a role and content, and so is the system item. Content given
// as parts keeps only its text, with runs of spaces reduced to one.
TEST(PhrasePatterns, RecentConversationKeepsMessagesOnly) {
  std::vector<json::Value> items;
  items.push_back(parse(R"({"type":"function_call","role":"assistant","content":"x"})"));
  items.push_back(parse(
      R"({"role":"user","content":[{"type":"input_text","text":"a  b"},{"type":"input_image"}]})"));
  items.push_back(parse(R"({"role":"system","content":"no"})"));
  for (int i = 0; i < 8; ++i)
    items.push_back(parse(R"({"role":"assistant","type":"message","content":"reply )" +
                          std::to_string(i) + "\"}"));
  // One user message and eight replies qualify, nine in all. The last six are replies 2 to 7, so
  // the first line is reply 2, and with a limit of 20 the user's message leads.
  std::vector<std::string> lines = collect_recent_conversation(items, 6);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines.front(), "assistant: reply 2");
  EXPECT_EQ(collect_recent_conversation(items, 20)[0], "user: a b");
}

TEST(RouteBuilders, Continuations) {
  // Confidence and latency must pass unchanged from the decision into each route.
  const RouteDecision d{0.9, 7};
  struct Case {
    const char* question;
    const char* target;
    const char* tool;
    const char* arguments;
  };
  // Shows how a target's text becomes arguments. A number is passed on even with a fraction, and
  // text that is no number becomes null. An unknown panel choice closes both panels, "volume" asks
  // for the model without naming structures, and "single" still sets the active viewport to 1.
  const Case cases[] = {
      {"go_to_image_target", "12", "navigate_viewer_slice", R"({"slice":12})"},
      {"go_to_image_target", "12.5", "navigate_viewer_slice", R"({"slice":12.5})"},
      {"go_to_image_target", "x", "navigate_viewer_slice", R"({"slice":null})"},
      {"back_by_target", "3", "step_viewer_slice", R"({"direction":"previous","count":3})"},
      {"set_layout_target", "compare-1", "set_viewer_layout",
       R"({"layout":"compare","activeViewport":1})"},
      {"set_layout_target", "compare-2", "set_viewer_layout",
       R"({"layout":"compare","activeViewport":2})"},
      {"set_layout_target", "single", "set_viewer_layout",
       R"({"layout":"single","activeViewport":1})"},
      {"set_panels_target", "series+details", "set_viewer_panels",
       R"({"series":true,"details":true})"},
      {"set_panels_target", "series-only", "set_viewer_panels",
       R"({"series":true,"details":false})"},
      {"set_panels_target", "details-only", "set_viewer_panels",
       R"({"series":false,"details":true})"},
      {"set_panels_target", "other", "set_viewer_panels", R"({"series":false,"details":false})"},
      {"show_3d_target", "volume", "show_3d_model", R"({"structures":[]})"},
      {"show_3d_target", "liver", "show_3d_model", R"({"structures":["liver"]})"},
  };
  for (const Case& c : cases) {
    // The continuation is looked up by the question's name and then called with the decision and
    // the chosen target.
    NavigatorRoute route = target_continuation(c.question)(d, c.target);
    auto* action = std::get_if<NavigatorRoute::Action>(&route.kind);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->operation.name, c.tool);
    EXPECT_EQ(compact(action->operation.arguments), c.arguments) << c.question << " " << c.target;
    EXPECT_EQ(route.confidence, 0.9);
    EXPECT_EQ(route.latencyMs, 7u);
  }
}

TEST(RouteBuilders, TargetConfidenceAndMissingQuestion) {
  ChoiceList images;
  images.add("12", "image 12 of 40");
  std::vector<ai::DecisionQuestion> targets;
  add_target_question(targets, "go_to_image_target", "go_to_image", images);
  // A question without choices is not added, which is why only one target remains below.
  add_target_question(targets, "forward_by_target", "forward_by", ChoiceList{});
  ASSERT_EQ(targets.size(), 1u);
  // Builds an answer that differs only in its confidence. Six decimals are written, so 0.39 and
  // 0.4 read back as the same values.
  auto answers_with = [](double confidence) {
    json::Object answers;
    answers.insert_or_assign("go_to_image_target",
                             parse(R"({"choice":"12","confidence":)" + std::to_string(confidence) +
                                   R"(,"probabilities":{"12":1}})"));
    return answers;
  };
  auto go = target_continuation("go_to_image_target");
  // The limit lies at 0.4 and is inclusive: 0.39 hands over to the model with a reason, and 0.4
  // yields the action.
  NavigatorRoute low =
      route_with_target(targets, answers_with(0.39), "go_to_image", "go_to_image_target", go, {});
  ASSERT_TRUE(std::holds_alternative<NavigatorRoute::Veltra>(low.kind));
  EXPECT_EQ(std::get<NavigatorRoute::Veltra>(low.kind).reason, "unclear target for go_to_image");
  NavigatorRoute enough =
      route_with_target(targets, answers_with(0.4), "go_to_image", "go_to_image_target", go, {});
  EXPECT_TRUE(std::holds_alternative<NavigatorRoute::Action>(enough.kind));
  // Here the question was never asked, so even a confidence of 1, given for another target, must
  // not produce an action.
  NavigatorRoute missing =
      route_with_target(targets, answers_with(1), "forward_by", "forward_by_target",
                        target_continuation("forward_by_target"), {});
  EXPECT_EQ(std::get<NavigatorRoute::Veltra>(missing.kind).reason, "unclear target for forward_by");
}

// A complete view that the test below edits by replacing pieces of text, so the spelling and
// spacing of those pieces matter.
constexpr std::string_view kView = R"({"screen":"viewer","activeSeriesId":"s2","activeViewport":1,
  "studies":[{"id":"st1","name":"Chest","series":[{"id":"s1","modality":"CT","images":40},
  {"id":"s2","modality":"MR","images":12}]}],
  "image":{"slice":5,"count":12,"windowWidth":1500,"windowCenter":null},"tool":"Pan",
  "report":{"template":null,"generated":false,"open":true,"observations":2}})";

TEST(ViewerView, ReadsTheViewStrictly) {
  std::optional<ViewerView> view = summarize_viewer_view(parse(kView));
  // The summary marks the active series, renames slice and count, and joins the window values,
  // with "?" for the null centre. The report and the active viewport do not appear in it.
  ASSERT_TRUE(view);
  EXPECT_EQ(
      compact(navigator_view_json(*view)),
      R"({"screen":"viewer","studies":[{"id":"st1","name":"Chest","series":[{"id":"s1","modality":"CT","images":40},{"id":"s2","modality":"MR","images":12,"active":true}]}],"image":{"number":5,"of":12,"window":"1500 / ?"},"tool":"Pan"})");
  EXPECT_EQ(active_series_modality(*view), "MR");
  EXPECT_EQ(list_display_presets(false), (std::vector<std::string_view>{"embedded", "auto"}));
  EXPECT_EQ(list_display_presets(true).size(), 7u);

  // Replaces the first place where the piece is found. If the view's text changes and the piece no
  // longer occurs, the replacement throws, so a check cannot pass on an unedited view.
  auto with = [](std::string_view from, std::string_view to) {
    std::string text(kView);
    text.replace(text.find(from), from.size(), to);
    return summarize_viewer_view(parse(text));
  };
  // Each edit breaks one thing: a member is removed, a number is given as text, or null stands
  // where it is not allowed. One such fault refuses the whole view, not just the member.
  EXPECT_FALSE(with(R"("activeSeriesId":"s2",)", ""));
  EXPECT_FALSE(with(R"("activeViewport":1)", R"("activeViewport":"2")"));
  EXPECT_FALSE(with(R"("tool":"Pan")", R"("tool":null)"));
  EXPECT_FALSE(with(R"("windowWidth":1500)", R"("windowWidth":"1500")"));
  EXPECT_FALSE(with(R"("generated":false,)", ""));
  EXPECT_FALSE(with(R"("images":40)", R"("images":"40")"));
  EXPECT_FALSE(with(R"("slice":5,)", R"("slice":5,"phase":null,)"));
  // Null is allowed for the active series, but leaving the member out is not. The view is then
  // still read, only without an active series.
  EXPECT_TRUE(with(R"("activeSeriesId":"s2")", R"("activeSeriesId":null)"));
  EXPECT_FALSE(with(R"("activeSeriesId":"s2")", R"("activeSeriesId":null)")->activeSeriesId);
  // The rest of the old image object moves under an unknown member, which keeps the JSON valid.
  // That member is ignored, and the view simply has no image.
  EXPECT_FALSE(with(R"("image":{"slice")", R"("image":null,"x":{"slice")")->image);
  EXPECT_FALSE(summarize_viewer_view(parse("[1]")));
}

}  // namespace
}  // namespace lumivane::core::assistant
