#pragma once

// The one seam between the study library and SQLite: a connection, its prepared
// statements and its transactions. No other file of the program calls SQLite.
//
// Every value that reaches a statement is bound as a parameter; statement texts are
// constants of the program. Every failure is "Library database error: " followed by
// SQLite's own description.
//
// A `Database` is used by one thread at a time (the library serialises it with its
// connection mutex); statements and transactions borrowed from it must be gone before it
// is, and before another thread takes the connection.

#include <atomic>
#include <cstdint>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace lumivane::core::library {

class Database;

// A prepared statement taken from the connection's cache. Parameters are numbered from
// 1, as in the statement text (?1, ?2, ...). Going out of scope resets the statement,
// clears its bindings and gives it back to the cache.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds a copy of the value. A binding that fails makes the next `step` fail.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  Statement& bind(int index, std::int64_t value);
  // SQL null when absent.
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind_null(int index);

  // Runs one step: true when a row is ready to be read, false when the statement is done.
  std::expected<bool, std::string> step();
  // Runs the statement to its end, ignoring rows.
  std::expected<void, std::string> run();
  // Runs the statement to its end, handing each row to `visit` (which is given this
  // statement to read the columns from); the first failure, of a step or of `visit`,
  // ends the run with its text.
  template <class Visit>
  std::expected<void, std::string> each_row(Visit&& visit) {
    for (;;) {
      auto row = step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) return {};
      if (auto done = visit(std::as_const(*this)); !done) return done;
    }
  }

  // Columns of the current row, numbered from 0. A text column is valid until the next
  // step; none when the column does not hold text.
  std::optional<std::string_view> column_text(int index) const;
  std::int64_t column_int64(int index) const;
  bool column_is_null(int index) const;

 private:
  friend class Database;
  Statement(Database& db, std::string sql, sqlite3_stmt* stmt);

  Database* db_;
  std::string sql_;
  sqlite3_stmt* stmt_;
  int bind_error_ = 0;
};

// The failure of a row whose `column` does not hold text.
std::unexpected<std::string> column_not_text(std::string_view column);

// An open write transaction. Rolls back when it goes out of scope uncommitted, so every
// early return of a failed write leaves the catalogue as it was.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Commits; on failure the transaction is rolled back.
  std::expected<void, std::string> commit();

 private:
  friend class Database;
  explicit Transaction(Database& db) : db_(&db) {}
  void roll_back();

  Database* db_;  // null once committed or rolled back
};

class Database {
 public:
  // Opens the file for reading and writing, creating it when missing.
  static std::expected<Database, std::string> open(const std::filesystem::path& file);

  Database(Database&& other) noexcept;
  Database& operator=(Database&&) = delete;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs a batch of constant statements (settings, the schema); rows are ignored.
  std::expected<void, std::string> execute(const char* sql);

  // "PRAGMA journal_mode = WAL": whether the file now uses the write-ahead log. A new
  // file's switch takes its exclusive lock without the busy handler, so another program
  // opening the same new file at the same moment would fail it at once: it is tried
  // again over the busy timeout instead.
  std::expected<bool, std::string> use_write_ahead_log();

  // A statement for `sql`, from the cache when it was prepared before.
  std::expected<Statement, std::string> prepare(std::string_view sql);

  // "BEGIN IMMEDIATE": the one way a transaction begins, since every transaction of the
  // program writes. It takes the write lock at once, waiting under the busy timeout for
  // another connection's writer, so that what it reads before it writes cannot change
  // meanwhile. A deferred transaction that read first would instead meet the other
  // writer's lock at its first write, where SQLite fails at once rather than wait.
  std::expected<Transaction, std::string> begin_write();

  // After each commit of this connection, `hook` is told how many pages the write-ahead
  // log now holds (on the committing thread, inside the commit: it must not use this
  // connection), in place of SQLite's own checkpoint at commit, which would copy the log
  // into the database and flush both while the committing caller waits.
  void on_commit_log_pages(std::function<void(int pages)> hook);

  // Copies what the write-ahead log holds into the database, as far as other connections'
  // reads allow, without waiting for them (a passive checkpoint).
  std::expected<void, std::string> checkpoint();

  // How many prepared statements the connection keeps for reuse.
  static constexpr std::size_t kCachedStatements = 16;

  // A statement waits up to `kBusyTimeout` for another connection's lock (another
  // program's writer, the checkpointer); once `end_waits_soon` has been called, from any
  // thread, a wait goes on for `kEndGrace` at most, so that the program's end is bounded
  // by the program, never by another program that holds the catalogue's lock.
  static constexpr std::chrono::milliseconds kBusyTimeout{5000};
  static constexpr std::chrono::milliseconds kEndGrace{1000};
  void end_waits_soon();

  // What SQLite's busy handler reads: when the program's end began (steady clock, in
  // nanoseconds; 0 before it), and when the current wait began.
  struct BusyWait {
    std::atomic<std::int64_t> end_began{0};
    std::chrono::steady_clock::time_point wait_began;
  };

 private:
  friend class Statement;
  friend class Transaction;
  Database(sqlite3* db, std::unique_ptr<BusyWait> busy) : db_(db), busy_(std::move(busy)) {}
  void give_back(std::string sql, sqlite3_stmt* stmt);

  struct Cached {
    std::string sql;
    sqlite3_stmt* stmt;
  };
  sqlite3* db_;
  std::vector<Cached> cache_;  // least recently used first
  // Where SQLite's hook finds it, whatever moves the connection.
  std::unique_ptr<std::function<void(int)>> commit_hook_;
  // Where SQLite's busy handler finds it, likewise.
  std::unique_ptr<BusyWait> busy_;
};

}  // namespace lumivane::core::library
