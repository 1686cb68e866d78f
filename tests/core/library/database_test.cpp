#include "core/library/database.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace lumivane::core::library {
namespace {

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Database::open(temp_.path() / "test.sqlite");
    ASSERT_TRUE(db) << db.error();
    db_.emplace(std::move(*db));
    ASSERT_TRUE(db_->execute("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER)"));
  }
  std::int64_t count() {
    auto statement = db_->prepare("SELECT count(*) FROM t");
    EXPECT_TRUE(statement && *statement->step());
    return statement->column_int64(0);
  }
  lumivane::testing::TempDir temp_;
  std::optional<Database> db_;
};

TEST_F(DatabaseTest, StatementsComeBackResetAcrossMoreThanTheCacheHolds) {
  // More distinct statements than the cache keeps, each used twice: the reused ones
  // start over with no bindings and the evicted ones are prepared again.
  for (int round = 0; round < 2; ++round) {
    for (int n = 0; n < static_cast<int>(Database::kCachedStatements) + 4; ++n) {
      const std::string sql = "INSERT INTO t (k, v) VALUES (?1, " + std::to_string(n) + ")";
      auto statement = db_->prepare(sql);
      ASSERT_TRUE(statement) << statement.error();
      ASSERT_TRUE(statement->bind(1, std::to_string(round) + "-" + std::to_string(n)).run());
    }
  }
  EXPECT_EQ(count(), 2 * (Database::kCachedStatements + 4));
  // A statement left mid-way is reset when it goes back.
  {
    auto statement = db_->prepare("SELECT k FROM t ORDER BY k");
    ASSERT_TRUE(*statement->step());
    EXPECT_EQ(statement->column_text(0), "0-0");
  }
  auto statement = db_->prepare("SELECT k FROM t ORDER BY k");
  ASSERT_TRUE(*statement->step());
  EXPECT_EQ(statement->column_text(0), "0-0");
  EXPECT_FALSE(statement->column_text(1));  // an integer column is not text
}

TEST_F(DatabaseTest, FailuresAreSqliteTextsAndUncommittedWorkRollsBack) {
  const auto bad = db_->prepare("SELEC nothing");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Library database error: ")) << bad.error();
  // A parameter that is not in the statement fails at the step.
  auto statement = db_->prepare("INSERT INTO t (k) VALUES (?1)");
  ASSERT_TRUE(statement);
  EXPECT_EQ(statement->bind(1, std::string("a")).bind(2, std::int64_t{1}).run().error(),
            "Library database error: column index out of range");
  {
    auto transaction = db_->begin_write();
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(db_->execute("INSERT INTO t (k) VALUES ('x')"));
    EXPECT_EQ(count(), 1);
  }
  EXPECT_EQ(count(), 0);
  {
    auto transaction = db_->begin_write();
    ASSERT_TRUE(db_->execute("INSERT INTO t (k) VALUES ('x')"));
    ASSERT_TRUE(transaction->commit());
  }
  EXPECT_EQ(count(), 1);
  const auto duplicate = db_->execute("INSERT INTO t (k) VALUES ('x')");
  EXPECT_EQ(duplicate.error(), "Library database error: UNIQUE constraint failed: t.k");
}

TEST_F(DatabaseTest, TemporaryStoreIsMemory) {
  // 2 is MEMORY: no temporary file in /var/tmp or /tmp, outside the data folder.
  auto mode = db_->prepare("PRAGMA temp_store");
  ASSERT_TRUE(mode && *mode->step());
  EXPECT_EQ(mode->column_int64(0), 2);
}

}  // namespace
}  // namespace lumivane::core::library
