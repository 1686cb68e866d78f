/*
 * Follows a report template from its file path and text to the lists a user picks from. Parsing
 * yields a record or an error; grouping collects records into sorted folder categories; listing
 * moves the category of the current modality to the front and drops the content; lookup finds a
 * record by id. Since ids are the link between listing and lookup, several tests check that
 * different paths never share one here. The JSON forms of records, summaries and groups are
 * compared as text.
 */
#include "protocol/report/report_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivane::report {
namespace {

ReportTemplate parse(std::string_view path, std::string_view text) {
  auto t = parse_report_template(path, text);
  // A failed parse is recorded without stopping the test, and value_or then supplies an empty
  // record, so the caller's own checks still run instead of reading an absent value.
  EXPECT_TRUE(t.has_value()) << path;
  return t.value_or(ReportTemplate{});
}

TEST(ParseReportTemplate, TheExampleFile) {
  const ReportTemplate t = parse("ct/head-noncontrast.txt",
                                 "---\nname: CT Head without contrast\nmodality: CT\n"
                                 "body_part: Head\n---\nFINDINGS:\nNormal.\n\n");
  // The id is the path without ".txt" and the folder is the directory. The blank lines at the end
  // of the body are trimmed.
  EXPECT_EQ(t, (ReportTemplate{"ct/head-noncontrast", "ct", "CT Head without contrast", "CT",
                               "Head", "FINDINGS:\nNormal."}));
}

TEST(ParseReportTemplate, FrontMatter) {
  const std::string bom = "\xEF\xBB\xBF";
  // One path serves for the whole table, so "chest" as the wanted name means that no usable name
  // was read and the file stem took its place. CR LF and lone CR both become LF in the content.
  const struct {
    const char* name;
    std::string text;
    std::string want_name, modality, body_part, content;
  } cases[] = {
      {"no front matter, CR LF", "Findings:\r\nNormal.\r\n", "chest", "", "", "Findings:\nNormal."},
      {"lone CR", "---\rname: X\rmodality: CT\r---\rA\rB", "X", "CT", "", "A\nB"},
      {"keys are case-sensitive, hyphen ends a key", "---\nName: X\nbody-part: Y\n---\nbody",
       "chest", "", "", "body"},
      {"white space before the colon", "---\nname : X\n---\nbody", "X", "", "", "body"},
      {"leading white space and tabs", "---\n  name\t:\t Spaced value  \n---\nbody", "Spaced value",
       "", "", "body"},
      {"empty name falls back to the stem", "---\nname:\n---\nbody", "chest", "", "", "body"},
      {"the last line of a key wins", "---\nname: A\nname: B\n---\nbody", "B", "", "", "body"},
      {"values are literal", "---\nname: \"Quoted\"\n---\nbody", "\"Quoted\"", "", "", "body"},
      {"other lines and keys are skipped",
       "---\n# note\n- name: list\nauthor: Z\nbody_part: Chest\n\n---\nbody", "chest", "", "Chest",
       "body"},
      {"an empty block is no block", "---\n---\nbody", "chest", "", "", "---\n---\nbody"},
      {"never closed", "---\nname: X\nbody", "chest", "", "", "---\nname: X\nbody"},
      {"closing line at the end", "---\nname: X\n---", "X", "", "", ""},
      {"a longer line does not close, the search goes on",
       "---\nname: X\n----\nmodality: CT\n---\nbody", "X", "CT", "", "body"},
      {"a line with a trailing space does not close", "---\nname: X\n--- \nbody", "chest", "", "",
       "---\nname: X\n--- \nbody"},
      {"byte-order mark first", bom + "---\nname: X\n---\nbody", "chest", "", "",
       bom + "---\nname: X\n---\nbody"},
      {"blank line first", "\n---\nname: X\n---\nbody", "chest", "", "", "---\nname: X\n---\nbody"},
      {"content trimmed", "---\nname: X\n---\n\n  Body \xC2\xA0\n\n", "X", "", "", "Body"},
      {"empty text", "", "chest", "", "", ""},
  };
  // When a block is not recognised, its lines must come back as part of the content, so a
  // malformed header is shown and not lost. The opening line has to be the very first bytes: a
  // byte-order mark or a blank line before it turns the block into plain text.
  for (const auto& c : cases) {
    const ReportTemplate t = parse("ct/chest.txt", c.text);
    EXPECT_EQ(t.id, "ct/chest") << c.name;
    EXPECT_EQ(t.folder, "ct") << c.name;
    EXPECT_EQ(t.name, c.want_name) << c.name;
    EXPECT_EQ(t.modality, c.modality) << c.name;
    EXPECT_EQ(t.bodyPart, c.body_part) << c.name;
    EXPECT_EQ(t.content, c.content) << c.name;
  }
}

TEST(ParseReportTemplate, PathRules) {
  // A path needs a folder, a non-empty stem and the exact ending ".txt" in lower case. An empty
  // folder part, as in "/chest.txt" or "ct//chest.txt", is refused too.
  for (const char* path :
       {"ct/chest.TXT", "ct/chest.md", "chest.txt", "ct/.txt", "/chest.txt", "ct//chest.txt", ""}) {
    const auto t = parse_report_template(path, "body");
    ASSERT_FALSE(t.has_value()) << path;
    EXPECT_EQ(t.error(), std::string("Not a template path: ") + path);
  }
}

// The folder is only the last directory, so both files fall under "b"; the id keeps the full path
// and is what tells them apart.
TEST(ParseReportTemplate, NestedFoldersKeepIdsApart) {
  const ReportTemplate a = parse("a/b/c.txt", ""), d = parse("d/b/c.txt", "");
  EXPECT_EQ(a.folder, "b");
  EXPECT_EQ(d.folder, "b");
  EXPECT_EQ(a.id, "a/b/c");
  EXPECT_EQ(d.id, "d/b/c");
}

TEST(ParseReportTemplate, InvalidUtf8BecomesReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const ReportTemplate t = parse("ct/caf\xE9.txt", "---\nname: Caf\xE9\n---\nR\xE9sultat\xFF");
  EXPECT_EQ(t.id, "ct/caf%E9");  // the id keeps the byte, see below
  EXPECT_EQ(t.name, "Caf" + fffd);
  EXPECT_EQ(t.content, "R" + fffd + "sultat" + fffd);
  // The record stays writable: it reads back as written.
  EXPECT_EQ(json::from_json<ReportTemplate>(json::to_json(t)), t);

  const auto bad = parse_report_template("ct/x\xFF.md", "");
  ASSERT_FALSE(bad.has_value());
  // The error text is cleaned as well: the bad byte of the path appears as U+FFFD.
  EXPECT_EQ(bad.error(), "Not a template path: ct/x" + fffd + ".md");
}

// Replacing each bad byte with U+FFFD would give the E9 and E8 files the same id, and a lookup
// could then return the wrong one. Escaping the byte as a percent sign and two hex digits keeps
// them distinct.
TEST(ParseReportTemplate, IdsOfBadlyEncodedPathsStayApart) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Row {
    const char* path;
    const char* id;
  };
  const Row rows[] = {
      {"ct/caf\xE9.txt", "ct/caf%E9"},          {"ct/caf\xE8.txt", "ct/caf%E8"},
      {"ct/caf%E9.txt", "ct/caf%25E9"},  // a literal "%" is escaped, or it would be the first
      {"ct/caf\xC3\xA9.txt", "ct/caf\xC3\xA9"},  // well-formed UTF-8 stays as it is
      {"ct/caf\xE2\x82.txt", "ct/caf%E2%82"},    // a cut sequence, byte by byte
      {"c\xFFt/caf.txt", "c%FFt/caf"},
  };
  std::vector<ReportTemplate> loaded;
  for (const Row& row : rows) {
    // The running number in each body marks which file a record came from, since the displayed
    // names of the first two rows are the same.
    loaded.push_back(parse(row.path, "template " + std::to_string(loaded.size())));
    EXPECT_EQ(loaded.back().id, row.id) << row.path;
  }
  // What the user sees keeps U+FFFD.
  EXPECT_EQ(loaded[0].name, "caf" + fffd);
  EXPECT_EQ(loaded[5].folder, "c" + fffd + "t");
  const auto categories = group_report_templates(loaded);
  // Grouping reorders the records, so each is fetched by id and checked against the number put in
  // its body.
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const ReportTemplate* found = find_template(categories, rows[i].id);
    ASSERT_NE(found, nullptr) << rows[i].path;
    EXPECT_EQ(found->content, "template " + std::to_string(i)) << rows[i].path;
  }
}

std::vector<std::string> names(const TemplateCategory& c) {
  std::vector<std::string> out;
  for (const auto& t : c.templates) out.push_back(t.name);
  return out;
}

// Known folders come in category order, then unknown ones such as "Other". Within a folder, names
// sort without regard to case, and lower case goes first only between otherwise equal names:
// "abdomen", "Abdomen", "chest".
TEST(GroupReportTemplates, FolderAndNameOrder) {
  std::vector<ReportTemplate> loaded;
  for (const char* path : {"pet/a.txt", "ct/chest.txt", "Other/x.txt", "ct/Abdomen.txt",
                           "ct/abdomen.txt", "mri/Brain.txt"}) {
    loaded.push_back(parse(path, ""));
  }
  // Equal names keep load order.
  loaded.push_back(parse("ct/first.txt", "---\nname: Same\n---\n"));
  loaded.push_back(parse("ct/second.txt", "---\nname: Same\n---\n"));

  const auto categories = group_report_templates(loaded);
  ASSERT_EQ(categories.size(), 4u);
  EXPECT_EQ(categories[0].id, "ct");
  EXPECT_EQ(categories[0].label, "CT");
  EXPECT_EQ(categories[1].id, "mri");
  EXPECT_EQ(categories[2].id, "pet");
  EXPECT_EQ(categories[3].id, "Other");
  EXPECT_EQ(categories[3].label, "Other");
  EXPECT_EQ(names(categories[0]),
            (std::vector<std::string>{"abdomen", "Abdomen", "chest", "Same", "Same"}));
  // Positions 3 and 4 follow the three differently named templates; the ids show that the two
  // called "Same" were not swapped.
  EXPECT_EQ(categories[0].templates[3].id, "ct/first");
  EXPECT_EQ(categories[0].templates[4].id, "ct/second");
}

// Only one category moves; the others keep their order. "MR" maps to "mri", so ct, mri, x-ray, pet
// becomes mri, ct, x-ray, pet. A code without a category, an absent code or a category with no
// folder leaves the list as it was.
TEST(ListTemplateCategories, ModalityCategoryFirst) {
  std::vector<ReportTemplate> loaded;
  for (const char* path : {"ct/a.txt", "x-ray/b.txt", "mri/c.txt", "pet/d.txt"}) {
    loaded.push_back(parse(path, "secret content"));
  }
  const auto categories = group_report_templates(loaded);
  const auto ids = [](const std::vector<TemplateGroup>& groups) {
    std::vector<std::string> out;
    for (const auto& g : groups) out.push_back(g.id);
    return out;
  };
  const std::vector<std::string> library{"ct", "mri", "x-ray", "pet"};
  EXPECT_EQ(ids(list_template_categories(categories, "MR")),
            (std::vector<std::string>{"mri", "ct", "x-ray", "pet"}));
  EXPECT_EQ(ids(list_template_categories(categories, "DX")),
            (std::vector<std::string>{"x-ray", "ct", "mri", "pet"}));
  EXPECT_EQ(ids(list_template_categories(categories, "OT")), library);
  EXPECT_EQ(ids(list_template_categories(categories, std::nullopt)), library);
  EXPECT_EQ(ids(list_template_categories(categories, "US")), library);  // no such folder

  // The summary form leaves the content out.
  const auto groups = list_template_categories(categories, std::nullopt);
  EXPECT_EQ(json::to_json(groups[0]),
            R"({"id":"ct","label":"CT","templates":[)"
            R"({"id":"ct/a","folder":"ct","name":"a","modality":"","bodyPart":""}]})");
  EXPECT_EQ(json::to_json(categories[0].templates[0]),
            R"({"id":"ct/a","folder":"ct","name":"a","modality":"","bodyPart":"",)"
            R"("content":"secret content"})");
  // The named writers of the template commands write the same forms.
  const std::string list = serialize_template_groups(groups);
  // Only the start is compared; the trailing comma shows that another group follows the first.
  EXPECT_TRUE(list.starts_with("[" + json::to_json(groups[0]) + ","));
  EXPECT_EQ(serialize_template_groups({}), "[]");
  // Three values go to one writer in a row, and the writer itself puts the commas between them, so
  // these functions must not add any.
  json::Writer w;
  serialize_report_template(categories[0].templates[0], w);
  serialize_template_summary(categories[0].templates[0].summary(), w);
  serialize_template_group(groups[0], w);
  EXPECT_EQ(w.take(), json::to_json(categories[0].templates[0]) + "," +
                          json::to_json(categories[0].templates[0].summary()) + "," +
                          json::to_json(groups[0]));
}

// Ids match whole: a folder name alone or a path with a "../" prefix finds nothing and gives a
// null pointer, which callers have to test before use.
TEST(FindTemplate, ById) {
  const auto categories = group_report_templates({parse("ct/a.txt", ""), parse("mri/b.txt", "")});
  ASSERT_NE(find_template(categories, "mri/b"), nullptr);
  EXPECT_EQ(find_template(categories, "mri/b")->name, "b");
  EXPECT_EQ(find_template(categories, "../ct/a"), nullptr);
  EXPECT_EQ(find_template(categories, "mri"), nullptr);
}

}  // namespace
}  // namespace lumivane::report
