/*
 * Sends the template commands by name to a test app and checks the JSON they resolve to or the
 * sentence they are rejected with. One test reads the templates of the source tree; the others own
 * a temporary resource folder. The app loads the templates when a command first needs them and
 * keeps the first load that succeeds, so a test has to write its files before that call. Resolved
 * answers are mostly parsed back into the report types by answer().
 */
#include "app/report/template_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/app_fixture.h"

namespace lumivane::app {
namespace {

namespace fs = std::filesystem;
using lumivane::testing::write_file;
using testing::rejection;
using testing::TestApp;

// The front matter has a name but no modality or body part. report_open gives this name back, so
// tmpl("Chest") is seen there as "Chest".
std::string tmpl(const std::string& name) {
  return "---\nname: " + name + "\n---\nFINDINGS:\nOk.";
}

// The resource folder of a test that brings its own templates.
class OwnTemplates {
 public:
  OwnTemplates() : app_(resources_.path()) {}
  fs::path templates() const { return resources_.path() / "templates"; }
  TestApp& app() { return app_; }

 private:
  // Declared before app_, so the folder exists when the app takes its path and is removed only
  // after the app has been destroyed.
  lumivane::testing::TempDir resources_;
  TestApp app_;
};

// A resolved answer read as `T`.
template <class T>
T answer(const CommandReply& reply) {
  // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. After
  // a failure the caller gets a default T, so its own checks still run.
  EXPECT_TRUE(reply.ok) << reply.json;
  auto value = json::from_json<T>(reply.json);
  EXPECT_TRUE(value) << reply.json;
  return value ? std::move(*value) : T{};
}

using Groups = std::vector<report::TemplateGroup>;

// The group ids of a `report_templates` answer.
std::vector<std::string> group_ids(const CommandReply& reply) {
  std::vector<std::string> ids;
  // The order of the answer is kept, since the tests compare order as well as ids.
  for (const auto& group : answer<Groups>(reply)) ids.push_back(group.id);
  return ids;
}

TEST(TemplateCommands, ListSearchAndOpenTheShippedTemplates) {
  TestApp t;  // the resources of the source tree
  const std::vector<std::string> categories = {"ct",         "mri",         "x-ray",
                                               "ultrasound", "mammography", "nuclear-medicine",
                                               "pet",        "fluoroscopy", "procedures"};
  EXPECT_EQ(group_ids(t.call("report_templates")), categories);
  // The start of the raw JSON is compared before it is parsed, which pins the names and the order
  // of the fields too.
  const CommandReply listed_reply = t.call("report_templates", R"({"modality":"CT"})");
  EXPECT_TRUE(listed_reply.json.starts_with(
      R"([{"id":"ct","label":"CT","templates":[{"id":"ct/chest","folder":"ct","name":"CT Chest",)"
      R"("modality":"CT","bodyPart":"Chest"},)"))
      << listed_reply.json;

  // Every shipped template opens, has its front matter read and the two sections.
  for (const auto& group : answer<Groups>(listed_reply)) {
    EXPECT_FALSE(group.templates.empty()) << group.id;
    for (const auto& summary : group.templates) {
      const auto full = answer<report::ReportTemplate>(
          t.call("report_template", R"({"id":)" + json::to_json(summary.id) + "}"));
      // The summary derived from the opened template must equal the listed one, so the two
      // commands cannot disagree about a template.
      EXPECT_EQ(full.summary(), summary);
      EXPECT_FALSE(full.modality.empty()) << summary.id;
      EXPECT_FALSE(full.bodyPart.empty()) << summary.id;
      // The newlines on both sides demand a heading alone on its line: "FINDINGS: normal" would
      // not be found.
      EXPECT_NE(full.content.find("\nFINDINGS:\n"), std::string::npos) << summary.id;
      EXPECT_NE(full.content.find("\nIMPRESSION:\n"), std::string::npos) << summary.id;
    }
  }

  const auto found = answer<report::TemplateMatches>(
      t.call("report_search", R"({"query":"chest ct","modality":"CT"})"));
  EXPECT_EQ(found.best, "ct/chest");
  ASSERT_FALSE(found.matches.empty());
  EXPECT_EQ(found.matches[0].id, "ct/chest");

  const auto picker =
      answer<report::ReportPickerState>(t.call("report_open", R"({"query":"brain mri"})"));
  EXPECT_EQ(picker.choose, "mri/brain");
}

TEST(TemplateCommands, TheModalitysCategoryComesFirstAndNothingElseMoves) {
  OwnTemplates o;
  // Both x-ray and xray exist, so DX has to pick one exact folder: it moves x-ray and leaves xray
  // last.
  for (const char* folder : {"ct", "mri", "x-ray", "xray"}) {
    write_file(o.templates() / folder / "a.txt", tmpl(std::string("A ") + folder));
  }
  const std::vector<std::string> library_order = {"ct", "mri", "x-ray", "xray"};
  // The modality code moves a group, the folder's name does not: MR brings mri to the front, while
  // "mri" and "MRI" change nothing.
  const struct {
    std::string arguments;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"modality":"MR"})", {"mri", "ct", "x-ray", "xray"}},
      {R"({"modality":"DX"})", {"x-ray", "ct", "mri", "xray"}},
      {R"({"modality":"PT"})", library_order},  // no pet group
      {R"({"modality":"mri"})", library_order},
      {R"({"modality":"MRI"})", library_order},
      {R"({"modality":"OT"})", library_order},
      {R"({"modality":null})", library_order},
      {"{}", library_order},
  };
  // One app answers all rows, so a reordering must not stick. If the MR row's order were kept, DX
  // would give x-ray, mri, ct instead of x-ray, ct, mri.
  for (const auto& c : cases) {
    EXPECT_EQ(group_ids(o.app().call("report_templates", c.arguments)), c.want) << c.arguments;
  }
}

TEST(TemplateCommands, AnIdIsLookedUpNeverFollowedAsAPath) {
  OwnTemplates o;
  write_file(o.templates() / "ct" / "chest.txt", tmpl("Chest"));
  // This file lies where the first two ids would lead as paths: templates/ct/../../secret.txt and
  // templates/../secret.txt are both this one. The other ids are near misses of ct/chest.
  write_file(o.templates().parent_path() / "secret.txt", tmpl("Outside"));
  for (const char* id : {"ct/../../secret", "../secret", "ct/chest.txt", "CT/chest", "ct/chest/"}) {
    const CommandReply reply =
        o.app().call("report_template", R"({"id":")" + std::string(id) + "\"}");
    EXPECT_EQ(reply, (CommandReply{true, "null"})) << id;
  }
  EXPECT_TRUE(o.app().call("report_template", R"({"id":"ct/chest"})").ok);

  // An unknown present template leaves the picker without one.
  const auto picker = answer<report::ReportPickerState>(
      o.app().call("report_open", R"({"query":"zzz","existing":"ct/nothing"})"));
  EXPECT_EQ(picker.template_, std::nullopt);
  // The query "zzz" is the same in both calls, so the difference comes from the existing id alone.
  const auto kept = answer<report::ReportPickerState>(
      o.app().call("report_open", R"({"query":"zzz","existing":"ct/chest"})"));
  EXPECT_EQ(kept.template_, "Chest");
}

TEST(TemplateCommands, AFailedLoadIsNotKeptAndASuccessfulOneIs) {
  OwnTemplates o;  // no templates folder yet
  // Each command has to fail on the same app. If one failure were remembered, the load after the
  // files are written could not succeed.
  for (const auto& [name, arguments] :
       std::vector<std::pair<std::string, std::string>>{{"report_templates", "{}"},
                                                        {"report_template", R"({"id":"ct/chest"})"},
                                                        {"report_search", R"({"query":"chest"})"},
                                                        {"report_open", R"({"query":"chest"})"}}) {
    EXPECT_EQ(rejection(o.app().call(name, arguments)), kTemplatesNotLoaded) << name;
  }

  // One file that does not read is left out; the others load.
  write_file(o.templates() / "ct" / "broken.txt", "caf\xE9");
  write_file(o.templates() / "ct" / "chest.txt", tmpl("Chest"));
  EXPECT_EQ(group_ids(o.app().call("report_templates")), std::vector<std::string>{"ct"});
  // The byte E9 opens a three-byte UTF-8 sequence that the file never completes. The id is then
  // unknown and answers null; it is not a rejection.
  EXPECT_EQ(o.app().call("report_template", R"({"id":"ct/broken"})"), (CommandReply{true, "null"}));

  // Loaded once: later changes to the files are not seen.
  write_file(o.templates() / "mri" / "brain.txt", tmpl("Brain"));
  fs::remove(o.templates() / "ct" / "chest.txt");
  EXPECT_EQ(group_ids(o.app().call("report_templates")), std::vector<std::string>{"ct"});
  // The file is gone from the disk, so an object here, and not null, must come from the kept load.
  EXPECT_TRUE(o.app().call("report_template", R"({"id":"ct/chest"})").json.starts_with("{"));
}

TEST(TemplateCommands, AnEmptyFolderListsAndMatchesNothing) {
  OwnTemplates o;
  // An existing empty folder is a successful load of nothing, unlike the missing folder above,
  // which rejects.
  fs::create_directories(o.templates());
  EXPECT_EQ(o.app().call("report_search", R"({"query":"chest"})").json,
            R"({"best":null,"matches":[]})");
  EXPECT_EQ(o.app().call("report_templates").json, "[]");
}

TEST(TemplateCommands, SearchCutsEightyMatchesToSixty) {
  OwnTemplates o;
  for (int i = 0; i < 80; ++i) {
    write_file(o.templates() / "ct" / ("chest-" + std::to_string(i) + ".txt"),
               tmpl("Chest protocol " + std::to_string(i)));
  }
  const auto found =
      answer<report::TemplateMatches>(o.app().call("report_search", R"({"query":"chest"})"));
  EXPECT_EQ(found.matches.size(), 60u);
  // A best match can be absent although there are matches, so callers must not take the first one
  // for it.
  EXPECT_EQ(found.best, std::nullopt);
}

}  // namespace
}  // namespace lumivane::app
