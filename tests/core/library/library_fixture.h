#pragma once

// Small images and catalogue access for the library's tests. The images carry made-up
// content hashes; the store trusts the hash it is given, so that is all they need.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/library/database.h"
#include "core/library/file_store.h"
#include "core/library/study_library.h"
#include "tests/support/temp_dir.h"

namespace lumivane::core::library::testing {

// 64 lower-case hexadecimal digits made from `n`.
inline std::string hash_of(unsigned n) {
  char head[9];
  std::snprintf(head, sizeof head, "%08x", n);
  return std::string(head) + std::string(56, 'a');
}

inline ParsedFile image(const std::string& sop, const std::string& study, const std::string& series,
                        const std::string& hash, std::uint64_t size = 4) {
  ParsedFile file;
  file.instance.sopUID = sop;
  file.instance.studyUID = study;
  file.instance.seriesUID = series;
  file.instance.stackKey = series;
  file.instance.fileName = sop + ".dcm";
  file.instance.hash = hash;
  file.instance.size = size;
  file.instance.modality = "CT";
  file.instance.rows = 2;
  file.instance.columns = 2;
  file.instance.frames = 1;
  file.tags = {{"(0008,0060)", "Modality", "CS", "CT"}};
  return file;
}

inline std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

// The made-up content of an image's file: `size` bytes taken from its hash.
inline std::vector<std::uint8_t> content_of(const lumivane::dicom::Instance& instance) {
  std::string text;
  while (text.size() < instance.size) text += instance.hash;
  return bytes_of(text.substr(0, instance.size));
}

// Stores the files of `images`.
inline void store_files(const StudyLibrary& library, const std::vector<ParsedFile>& images) {
  for (const ParsedFile& file : images) {
    auto done = store_file(library.root(), file.instance.hash, content_of(file.instance));
    EXPECT_TRUE(done) << done.error();
  }
}

// A second connection to the catalogue, for looking at it and for planting faults.
class Catalogue {
 public:
  explicit Catalogue(const std::filesystem::path& data_dir)
      : db_(std::move(*Database::open(data_dir / "library.sqlite"))) {}

  void execute(const std::string& sql) {
    auto done = db_.execute(sql.c_str());
    ASSERT_TRUE(done) << done.error();
  }
  // The first column of every row, as text ("NULL" for null, numbers written out).
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    auto statement = db_.prepare(sql);
    EXPECT_TRUE(statement) << statement.error();
    if (!statement) return out;
    for (;;) {
      auto row = statement->step();
      EXPECT_TRUE(row) << row.error();
      if (!row || !*row) break;
      if (statement->column_is_null(0)) {
        out.push_back("NULL");
      } else if (const auto text = statement->column_text(0)) {
        out.emplace_back(*text);
      } else {
        out.push_back(std::to_string(statement->column_int64(0)));
      }
    }
    return out;
  }
  std::string value(const std::string& sql) {
    const auto rows = column(sql);
    return rows.empty() ? "" : rows.front();
  }
  // Makes every later statement of `kind` (INSERT, UPDATE, DELETE) on `table` fail.
  void refuse(const std::string& kind, const std::string& table) {
    execute("CREATE TRIGGER refuse_" + table + " BEFORE " + kind + " ON " + table +
            " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  }

 private:
  Database db_;
};

inline std::unique_ptr<StudyLibrary> open_or_fail(const std::filesystem::path& data_dir) {
  auto library = open_library(data_dir);
  EXPECT_TRUE(library) << library.error();
  // Tests put files in the store by hand; the sweep must not see them half-recorded.
  if (library) (*library)->wait_for_store_sweep();
  return library ? std::move(*library) : nullptr;
}

}  // namespace lumivane::core::library::testing
