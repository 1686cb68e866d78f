/*
 * Builds real folders of template files and checks the library read from them. A missing root or a
 * category folder that cannot be listed fails the whole load, while a single template that cannot
 * be read is left out and named beside the ones that loaded. Most checks flatten the library into
 * one line per category, so grouping, labels and order are compared together.
 */
#include "core/report/template_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace lumivane::core::report {
namespace {

namespace fs = std::filesystem;
using lumivane::testing::TempDir;
using lumivane::testing::write_file;

// The name in the front matter decides a template's place within its category, while the id comes
// from its path.
std::string tmpl(const std::string& name) {
  return "---\nname: " + name + "\n---\nFINDINGS:\nOk.";
}

// Each category as "id (label): template ids in order".
std::vector<std::string> outline(const ReportTemplateLibrary& library) {
  std::vector<std::string> lines;
  for (const auto& category : library.categories) {
    std::string line = category.id + " (" + category.label + "):";
    for (const auto& t : category.templates) line += " " + t.id;
    lines.push_back(line);
  }
  return lines;
}

TEST(TemplateTree, WalksCategoryFoldersAndGroupsInCategoryOrder) {
  TempDir dir;
  // Thirteen files are written and eight are templates. An upper-case extension, another
  // extension, a name that is only ".txt", a backup suffix and a file directly under the root all
  // fall outside. "ct" and "CT" must be two folders, so this test needs a file system that tells
  // case apart.
  const fs::path root = dir.path();
  write_file(root / "xray" / "hand.txt", tmpl("Hand"));
  write_file(root / "head_and_neck" / "neck.txt", tmpl("Neck"));
  write_file(root / "mri" / "knee.txt", tmpl("knee"));
  write_file(root / "mri" / "brain.txt", tmpl("Brain"));
  write_file(root / "mri" / "Ankle.txt", "no front matter");
  write_file(root / "mri" / "notes.TXT", tmpl("Upper case extension"));
  write_file(root / "mri" / "notes.md", tmpl("Markdown"));
  write_file(root / "mri" / ".txt", tmpl("Only a dot"));
  write_file(root / "mri" / "old.txt.bak", tmpl("Backup"));
  write_file(root / "ct" / "chest.txt", tmpl("Chest"));
  write_file(root / "CT" / "abdomen.txt", tmpl("Abdomen"));
  write_file(root / "procedures" / "biopsy.txt", tmpl("Biopsy"));
  write_file(root / "loose.txt", tmpl("Not in a category"));

  auto tree = read_report_template_tree(root);
  ASSERT_TRUE(tree) << tree.error().message;
  // Files that are not templates are passed over in silence; this list is for templates that could
  // not be read.
  EXPECT_TRUE(tree->skipped.empty());
  const ReportTemplateLibrary* library = &tree->library;
  // Known categories by rank, then the others collated; templates by name within each.
  EXPECT_EQ(outline(*library), (std::vector<std::string>{
                                   "ct (CT): ct/chest",
                                   "mri (MRI): mri/Ankle mri/brain mri/knee",
                                   "procedures (Procedures & Other): procedures/biopsy",
                                   "CT (CT): CT/abdomen",
                                   "head_and_neck (Head And Neck): head_and_neck/neck",
                                   "xray (Xray): xray/hand",
                               }));
  // Without front matter the file's name, less its extension, becomes the template's name, and the
  // whole text is its content.
  EXPECT_EQ(library->categories[1].templates[0].name, "Ankle");
  EXPECT_EQ(library->categories[1].templates[0].content, "no front matter");
  // The index holds every template, in library order.
  ASSERT_EQ(library->index.size(), 8u);
  EXPECT_EQ(library->index.front().id, "ct/chest");
  EXPECT_EQ(library->index.back().id, "xray/hand");
}

TEST(TemplateTree, AnEmptyFolderGivesAnEmptyLibrary) {
  TempDir dir;
  // An existing root with nothing in it is a success, unlike the missing one in the next test.
  auto tree = read_report_template_tree(dir.path());
  ASSERT_TRUE(tree) << tree.error().message;
  EXPECT_TRUE(tree->library.categories.empty());
  EXPECT_TRUE(tree->library.index.empty());
}

TEST(TemplateTree, AMissingFolderFailsTheWholeLoad) {
  TempDir dir;
  // The temporary folder exists but "templates" was not created in it, so the root itself is
  // missing.
  auto tree = read_report_template_tree(dir.path() / "templates");
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().kind, FailureKind::storage);
  EXPECT_TRUE(tree.error().message.starts_with("Storage error: ")) << tree.error().message;
}

// One bad file is left out and named; the templates beside it still load.
TEST(TemplateTree, ATemplateThatCannotBeReadIsSkippedAndNamed) {
  // Each case spoils one entry under "ct" in its own way. The byte E9 opens a three-byte UTF-8
  // sequence that the line break cuts short. A blocking open of a FIFO for reading waits for a
  // writer, so the loader has to turn it away without waiting or the test would hang.
  const struct {
    const char* name;
    void (*make)(const fs::path& root);
    const char* path;
    FailureKind kind;
  } cases[] = {
      {"file not UTF-8",
       [](const fs::path& root) { write_file(root / "ct" / "bad.txt", "caf\xE9\n"); }, "ct/bad.txt",
       FailureKind::storage},
      {"folder named like a template",
       [](const fs::path& root) { fs::create_directories(root / "ct" / "sub.txt"); }, "ct/sub.txt",
       FailureKind::storage},
      {"a FIFO named like a template",
       [](const fs::path& root) { ::mkfifo((root / "ct" / "pipe.txt").c_str(), 0644); },
       "ct/pipe.txt", FailureKind::storage},
      {"a file that cannot be opened",
       [](const fs::path& root) {
         // Mode 0 on the file stops it from being opened but not from being deleted, since
         // deletion depends on the folder's permissions.
         write_file(root / "ct" / "locked.txt", tmpl("Locked"));
         ::chmod((root / "ct" / "locked.txt").c_str(), 0);
       },
       "ct/locked.txt", FailureKind::storage},
  };
  for (const auto& c : cases) {
    // Root may open files whatever their mode, so this case would load as a normal template.
    if (std::string_view(c.path) == "ct/locked.txt" && ::geteuid() == 0) continue;
    TempDir dir;
    const fs::path root = dir.path() / "templates";
    write_file(root / "ct" / "chest.txt", tmpl("Chest"));
    write_file(root / "mri" / "knee.txt", tmpl("Knee"));
    // This comes after the good templates are written, because mkfifo does not create the "ct"
    // folder it needs.
    c.make(root);
    auto tree = read_report_template_tree(root);
    ASSERT_TRUE(tree) << c.name << ": " << tree.error().message;
    EXPECT_EQ(outline(tree->library),
              (std::vector<std::string>{"ct (CT): ct/chest", "mri (MRI): mri/knee"}))
        << c.name;
    ASSERT_EQ(tree->skipped.size(), 1u) << c.name;
    // The path is relative to the root and keeps its extension, unlike a template id.
    EXPECT_EQ(tree->skipped[0].path, c.path) << c.name;
    EXPECT_EQ(tree->skipped[0].failure.kind, c.kind) << c.name;
    EXPECT_TRUE(tree->skipped[0].failure.message.starts_with("Storage error: "))
        << tree->skipped[0].failure.message;
  }
}

// A folder that cannot be listed may hide any number of templates, so the load fails and does not
// return a library with a gap.
TEST(TemplateTree, AFolderThatCannotBeListedFailsTheLoad) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  TempDir dir;
  write_file(dir.path() / "ct" / "chest.txt", tmpl("Chest"));
  ASSERT_EQ(::chmod((dir.path() / "ct").c_str(), 0), 0);
  // The mode is put back right after the load and before the assertions, which may leave the test
  // early; otherwise the folder could stay unlistable when the temporary folder is cleared away.
  auto tree = read_report_template_tree(dir.path());
  ::chmod((dir.path() / "ct").c_str(), 0755);
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().kind, FailureKind::storage);
}

}  // namespace
}  // namespace lumivane::core::report
