// The navigator's readers against outside oracles run under node (oracles/oracle.mjs):
// the numbers 1 to 999 as the number-to-words package writes them, the ASCII dictation
// and repeat phrasings matched by JavaScript's own RegExp (flags "iu"), and the key order
// and number formats of JavaScript itself.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/assistant/decision_answers.h"
#include "core/assistant/message_numbers.h"
#include "core/assistant/phrase_patterns.h"
#include "protocol/json/json.h"
#include "protocol/text/js_number.h"

namespace lumivane::core::assistant {
namespace {

// Directory of the oracle script and its packages; the path is set by the build.
const std::filesystem::path kOracles = LUMIVANE_NAVIGATOR_ORACLES;

// Real dictations, with the ones that must add nothing.
const char* const kDictations[] = {
    "add to the report: 5 mm nodule right lower lobe",
    "Add this to the report: 5 mm nodule right lower lobe",
    "please add to my findings - mild cardiomegaly",
    "put this in the report: no pneumothorax",
    "The liver is normal, add this to the report please",
    "Small hiatal hernia. Add that to the observations.",
    "new finding: 4 mm nodule in the right lower lobe",
    "record as an observation that the aorta is ectatic",
    "okay, can you note in the report: degenerative changes of the spine",
    "write under findings; trace pericardial fluid",
    "add observation: stable 6 mm nodule",
    "log as another finding, mild bronchial wall thickening",
    "Can you add this to the report?",
    "Don't add this to the report.",
    "do not add this to the report",
    "add this to the report please.",
    "add to the report: ...",
    "add to report",
    "note that the aorta is ectatic",
    "go to image 12",
};

// Includes phrasings that must not repeat anything, such as "again?" and "go to the next series",
// so both sides are also compared on refusals.
const char* const kRepeats[] = {
    "again",
    "again please",
    "one more time",
    "once more",
    "three more images",
    "3 more slices",
    "12 more",
    "0 more images",
    "do it again",
    "same again",
    "that again",
    "another one",
    "keep going",
    "more",
    "repeat that",
    "okay, once more please!",
    "and again.",
    "um, two more times",
    "ten more steps",
    "eleven more",
    "yes go on",
    "again?",
    "go to the next series",
    "Three More Images",
};

// Integer-like keys are mixed with others because JavaScript lists the first kind in ascending
// order and the rest as inserted. The first list becomes 3, 10, 12, 4294967294, then next_image,
// b, 01, 4294967295, a: a leading zero or a value past the largest array index makes an ordinary
// key.
const std::vector<std::vector<std::string>> kKeyLists = {
    {"next_image", "12", "3", "b", "01", "4294967294", "4294967295", "a", "10"},
    {"40", "7", "-1", "1.5", "0", "00", "go_to_image"},
    {"study-1-series-2", "2", "study-1-series-1", "1"},
};

// Chosen around the turns in JavaScript's number format: 1e21 and 1e-7 switch to an exponent while
// 0.000001 does not, 0.1 + 0.2 needs seventeen digits, and 1.005 is stored just below its decimal
// value, so two decimals give 1.00.
const double kNumbers[] = {12,  40,    1500,   -600,     0.93, 0.1 + 0.2, 1e21, 123456789012,
                           2.5, 1.005, 0.0001, 0.000001, 1e-7, -0.5,      255,  100000};

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The oracle runs once for the whole suite and its answers are kept in a static value that the
// tests only read.
class NavigatorOracles : public ::testing::Test {
 protected:
  // Reports no failure itself: whatever goes wrong leaves the answers as something other than an
  // object, and SetUp decides what that means. The inputs are written from the same arrays the
  // tests loop over, so answer i belongs to input i.
  static void SetUpTestSuite() {
    const std::string node = LUMIVANE_NODE;
    if (node.empty() || std::system("command -v npm >/dev/null") != 0) return;
    // The process id keeps test processes that run at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("lumivane-navigator-oracles-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    json::Object rows;
    // Takes either array of C strings by reference, so its length is known to the loop.
    auto texts = [](auto& list) {
      json::Array out;
      for (const char* t : list) out.emplace_back(std::string(t));
      return json::Value(std::move(out));
    };
    rows.insert_or_assign("dictation", texts(kDictations));
    rows.insert_or_assign("repeats", texts(kRepeats));
    json::Array keys;
    for (const auto& list : kKeyLists) {
      json::Array names;
      for (const std::string& n : list) names.emplace_back(n);
      keys.emplace_back(std::move(names));
    }
    rows.insert_or_assign("keys", json::Value(std::move(keys)));
    json::Array numbers;
    for (double x : kNumbers) numbers.emplace_back(x);
    rows.insert_or_assign("numbers", json::Value(std::move(numbers)));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // node reads it.
    std::ofstream(dir / "in.json") << json::to_json(json::Value(std::move(rows)));

    const std::string install =
        "bash '" LUMIVANE_NPM_CI "' '" + kOracles.string() + "' >/dev/null 2>&1";
    // The script takes its packages' directory, the input file and the output file, in that order.
    // The quotes keep paths with spaces whole.
    const std::string run = "'" + node + "' '" + (kOracles / "oracle.mjs").string() + "' '" +
                            (kOracles / "node_modules").string() + "' '" +
                            (dir / "in.json").string() + "' '" + (dir / "out.json").string() + "'";
    // The script runs only if the install succeeded. Output that does not parse falls back to a
    // default value, the same state as having no node.
    if (std::system(install.c_str()) == 0 && std::system(run.c_str()) == 0)
      oracle_ = json::parse(read_text(dir / "out.json")).value_or(json::Value());
    std::filesystem::remove_all(dir);
  }
  // Without answers a run under CI fails, so the comparison cannot drop out there unnoticed, while
  // a developer's machine only skips. Either way the test body does not run, so it may rely on an
  // object.
  void SetUp() override {
    if (oracle_.kind() == json::Value::Kind::object) return;
    if (std::getenv("CI")) FAIL() << "node, npm and the oracles' packages are needed";
    GTEST_SKIP() << "node or npm not found, or the oracles' packages not installed";
  }
  // The key is not checked, so it must be one the oracle script writes.
  const json::Array& answers(std::string_view key) {
    return oracle_.as_object().find(key)->as_array();
  }
  // Gives an absent text the spelling of JSON null, so it can be compared directly with the
  // oracle's written value.
  static std::string text_or_null(const std::optional<std::string>& t) {
    return t ? json::to_json(json::Value(*t)) : "null";
  }

  static inline json::Value oracle_;
};

// Entry i holds the words for i + 1, hence the check that there are exactly 999.
TEST_F(NavigatorOracles, NumberWordsOneToNineHundredNinetyNineReadBack) {
  const json::Array& words = answers("words");
  ASSERT_EQ(words.size(), 999u);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const double n = static_cast<double>(i + 1);
    const std::string plain = words[i].as_string();
    // The British form: "one hundred and twenty-three".
    std::string with_and = plain;
    // The searched text ends in a space and is eight characters long, so "and " lands right behind
    // it. Round hundreds such as "two hundred" have no such space and stay as they are.
    if (const auto at = with_and.find("hundred "); at != std::string::npos)
      with_and.insert(at + 8, "and ");
    for (const std::string& w : {plain, with_and}) {
      // A list with one entry is expected: reading "one hundred and twenty-three" as 100 and 23
      // would fail.
      EXPECT_EQ(find_message_numbers("go to image " + w), std::vector<double>{n}) << w;
      EXPECT_EQ(find_message_numbers("Image " + w + " please"), std::vector<double>{n}) << w;
    }
  }
}

// Two steps are compared: the text extracted from the message, and whether an operation is made
// from it. The oracle answers the second apart, as "kept", since an extracted text may still be
// refused.
TEST_F(NavigatorOracles, DictationsMatchAsJavaScriptMatchesThem) {
  const json::Array& expected = answers("dictation");
  ASSERT_EQ(expected.size(), std::size(kDictations));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string message = kDictations[i];
    const json::Object& js = expected[i].as_object();
    EXPECT_EQ(text_or_null(extract_dictated_observation(message)),
              json::to_json(*js.find("observation")))
        << message;
    std::optional<NavigatorOperation> op = match_report_dictation(message);
    EXPECT_EQ(op.has_value(), js.find("kept")->as_bool()) << message;
    // An operation that is made must carry the same text the oracle extracted.
    if (op) {
      EXPECT_EQ(op->arguments.as_object().find("text")->as_string(),
                js.find("observation")->as_string());
    }
  }
  // The faulty ones add nothing, whatever the oracle.
  for (const char* message : {"Can you add this to the report?", "Don't add this to the report.",
                              "add this to the report please."})
    EXPECT_FALSE(match_report_dictation(message)) << message;
}

TEST_F(NavigatorOracles, RepeatsMatchAsJavaScriptMatchesThem) {
  const json::Array& expected = answers("repeats");
  ASSERT_EQ(expected.size(), std::size(kRepeats));
  // The step starts with a count of 1, so a larger count in the result can only come from the
  // message.
  const NavigatorOperation step{"nav_00000000", "step_viewer_slice",
                                *json::parse(R"({"direction":"next","count":1})")};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    std::optional<NavigatorOperation> op = match_repeat_request(kRepeats[i], step);
    // Only the count is compared, as JSON text, with "null" for a message that is no repeat.
    const std::string ours =
        op ? json::to_json(*op->arguments.as_object().find("count")) : std::string("null");
    EXPECT_EQ(ours, json::to_json(expected[i])) << kRepeats[i];
  }
}

// The list's names and the object written from it must agree with JavaScript, and so with each
// other.
TEST_F(NavigatorOracles, ChoiceListsKeepJavaScriptKeyOrder) {
  const json::Array& expected = answers("keys");
  ASSERT_EQ(expected.size(), kKeyLists.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ChoiceList list;
    for (const std::string& name : kKeyLists[i]) list.add(name, "");
    std::vector<std::string> js;
    for (const json::Value& k : expected[i].as_array()) js.push_back(k.as_string());
    EXPECT_EQ(list.names(), js);
    std::vector<std::string> written;
    for (const json::Member& m : list.to_object()) written.push_back(m.key);
    EXPECT_EQ(written, js);
  }
}

// Each answer is a pair: the number's plain text, then its text with two decimals.
TEST_F(NavigatorOracles, NumbersAreWrittenAsJavaScriptWritesThem) {
  const json::Array& expected = answers("numbers");
  ASSERT_EQ(expected.size(), std::size(kNumbers));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const json::Array& js = expected[i].as_array();
    EXPECT_EQ(text::format_js_number(kNumbers[i]), js[0].as_string());
    EXPECT_EQ(text::format_js_fixed(kNumbers[i], 2), js[1].as_string());
  }
}

}  // namespace
}  // namespace lumivane::core::assistant
