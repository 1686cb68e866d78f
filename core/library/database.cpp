/*
 * Wraps one SQLite connection, handing out move-only statements and transactions and reporting
 * failures as text. A statement is taken out of the connection's cache, bound, stepped and read;
 * its destructor resets it and puts it back, so a text is not compiled again while it stays
 * cached. Statements and transactions hold a plain pointer to the `Database` that made them, so
 * that object must neither move nor die while they live.
 */
#include "core/library/database.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>
#include <utility>

namespace lumivane::core::library {

namespace {

constexpr std::string_view kPrefix = "Library database error: ";

constexpr auto kBusyTimeout = Database::kBusyTimeout;

// Gives a plain count so that the time fits the atomic integer `end_began`, where 0 stands for
// "not set".
std::int64_t steady_nanoseconds(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// SQLite's busy handler: `tries` is 0 at the first try of a statement's wait. Sleeps a
// little and asks for another try until the busy timeout has passed, or the end's grace.
int wait_while_busy(void* context, int tries) {
  auto& busy = *static_cast<Database::BusyWait*>(context);
  const auto now = std::chrono::steady_clock::now();
  if (tries == 0) busy.wait_began = now;
  if (now - busy.wait_began >= kBusyTimeout) return 0;
  // Loaded again at each try, so a wait already going on notices a call of `end_waits_soon` from
  // another thread.
  const std::int64_t end_began = busy.end_began.load();
  // Whichever limit comes first ends the wait. If the end begins 1 s into a wait, the wait stops
  // at about 2 s instead of 5 s; if it begins at 4.5 s, the busy timeout still stops it at 5 s.
  if (end_began != 0 &&
      steady_nanoseconds(now) - end_began >=
          std::chrono::nanoseconds(Database::kEndGrace).count()) {
    return 0;
  }
  // Short sleeps at first, as most locks are held for a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(tries < 10 ? 1 + tries : 20));
  // The sleeps grow from 1 ms to 10 ms over the first ten tries, 55 ms in all, then stay at 20 ms.
  return 1;
}

// Reads the connection's latest error, so call it before anything else on that connection can
// replace the message.
std::unexpected<std::string> failure_of(sqlite3* db) {
  return std::unexpected(std::string(kPrefix) + sqlite3_errmsg(db));
}

}  // namespace

std::unexpected<std::string> column_not_text(std::string_view column) {
  return std::unexpected(std::string(kPrefix) + "the column " + std::string(column) +
                         " does not hold text.");
}

// ---- Statement --------------------------------------------------------------------------

Statement::Statement(Database& db, std::string sql, sqlite3_stmt* stmt)
    : db_(&db), sql_(std::move(sql)), stmt_(stmt) {}

// The source is left with a null handle, which its destructor takes as nothing to give back;
// otherwise one handle would enter the cache twice.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      sql_(std::move(other.sql_)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      bind_error_(other.bind_error_) {}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  // A statement dropped after its first row is still running. Without the reset it would keep its
  // read open, and the next user's bindings would be refused.
  sqlite3_reset(stmt_);
  // Without this, a later user who leaves a parameter unbound would get the previous user's value
  // instead of null.
  sqlite3_clear_bindings(stmt_);
  db_->give_back(std::move(sql_), stmt_);
}

Statement& Statement::bind(int index, std::string_view text) {
  const int rc =
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  // The first failure is kept, so a chain of bindings can run on and `step` still reports the
  // original cause.
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
  return *this;
}

std::expected<bool, std::string> Statement::step() {
  if (bind_error_ != SQLITE_OK) {
    return std::unexpected(std::string(kPrefix) + sqlite3_errstr(bind_error_));
  }
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  // SQLite would start a finished statement over on a further step, so loops must stop at false,
  // as `run` does.
  if (rc == SQLITE_DONE) return false;
  return failure_of(db_->db_);
}

std::expected<void, std::string> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

std::optional<std::string_view> Statement::column_text(int index) const {
  // The type is tested first because SQLite would convert other types: an integer 7 gives none
  // here, not "7".
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  if (text == nullptr) return std::nullopt;  // out of memory while converting
  return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

// SQLite converts what is not an integer, and null reads as 0; use `column_is_null` to tell the
// two apart.
std::int64_t Statement::column_int64(int index) const {
  return sqlite3_column_int64(stmt_, index);
}

bool Statement::column_is_null(int index) const {
  return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

// ---- Transaction ------------------------------------------------------------------------

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() {
  if (db_ != nullptr) roll_back();
}

void Transaction::roll_back() {
  // A statement that failed may have ended the transaction already; then there is
  // nothing left to undo and the rollback's own complaint means nothing.
  if (sqlite3_get_autocommit(db_->db_) == 0)
    sqlite3_exec(db_->db_, "ROLLBACK", nullptr, nullptr, nullptr);
  db_ = nullptr;
}

std::expected<void, std::string> Transaction::commit() {
  if (db_ == nullptr) return std::unexpected(std::string(kPrefix) + "the transaction has ended.");
  if (sqlite3_exec(db_->db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // The message is taken before the rollback, which could replace it. A failed commit, for
    // instance a busy one, can leave the transaction open, hence the rollback.
    auto failure = failure_of(db_->db_);
    roll_back();
    return failure;
  }
  db_ = nullptr;
  return {};
}

// ---- Database ---------------------------------------------------------------------------

std::expected<Database, std::string> Database::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  // The connection is serialised by its owner, so SQLite's own mutexes are not needed.
  const int rc = sqlite3_open_v2(
      file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails. It owns the message, so the text is
    // copied before the close that must still follow.
    std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return std::unexpected(std::string(kPrefix) + text);
  }
  sqlite3_extended_result_codes(db, 1);
  // The log checkpointer's connection holds the catalogue's lock for a moment at a time,
  // and another program's writer for longer: a write waits for it rather than failing as
  // "database is locked".
  auto busy = std::make_unique<BusyWait>();
  sqlite3_busy_handler(db, wait_while_busy, busy.get());
  // Sorts and temporary indices stay in memory: SQLite would otherwise write them to
  // /var/tmp or /tmp, outside the data folder.
  if (sqlite3_exec(db, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string text = sqlite3_errmsg(db);
    sqlite3_close(db);
    return std::unexpected(std::string(kPrefix) + text);
  }
  return Database(db, std::move(busy));
}

void Database::end_waits_soon() {
  // The exchange succeeds only while the value is 0, so repeated calls do not extend the grace.
  std::int64_t not_yet = 0;
  busy_->end_began.compare_exchange_strong(not_yet,
                                           steady_nanoseconds(std::chrono::steady_clock::now()));
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      commit_hook_(std::move(other.commit_hook_)),
      busy_(std::move(other.busy_)) {}

Database::~Database() {
  // Statements go first: SQLite refuses to close a connection that still has unfinalized ones.
  for (const Cached& c : cache_) sqlite3_finalize(c.stmt);
  sqlite3_close(db_);
}

std::expected<void, std::string> Database::execute(const char* sql) {
  char* message = nullptr;
  // Execution stops at the first failing statement; earlier ones in the batch stay in effect
  // unless a transaction surrounds them.
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return std::unexpected(std::string(kPrefix) + text);
  }
  return {};
}

void Database::on_commit_log_pages(std::function<void(int pages)> hook) {
  commit_hook_ = std::make_unique<std::function<void(int)>>(std::move(hook));
  sqlite3_wal_hook(
      db_,
      [](void* context, sqlite3*, const char*, int pages) {
        (*static_cast<std::function<void(int)>*>(context))(pages);
        // An error returned here would make the commit look failed although it has taken place.
        return SQLITE_OK;
      },
      commit_hook_.get());
}

std::expected<void, std::string> Database::checkpoint() {
  const int rc =
      sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  // Busy: another connection is checkpointing, or reading what would be copied; a later
  // checkpoint copies it.
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) return failure_of(db_);
  return {};
}

std::expected<bool, std::string> Database::use_write_ahead_log() {
  const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
  for (;;) {
    auto statement = prepare("PRAGMA journal_mode = WAL");
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto row = statement->step();
    if (row) {
      const auto mode = *row ? statement->column_text(0) : std::nullopt;
      return mode == "wal";
    }
    // Extended codes are on, so the low byte is compared: 261, a busy code with detail, masks to
    // 5, which is `SQLITE_BUSY`.
    if ((sqlite3_errcode(db_) & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() > deadline)
      return std::unexpected(std::move(row.error()));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::expected<Statement, std::string> Database::prepare(std::string_view sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->sql == sql) {
      // The entry leaves the cache while in use, so preparing the same text again meanwhile
      // compiles a second, independent handle.
      Statement statement(*this, std::move(it->sql), it->stmt);
      cache_.erase(it);
      return statement;
    }
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, &tail) != SQLITE_OK) {
    return failure_of(db_);
  }
  // Text holding only blanks or comments compiles without error to a null handle.
  if (stmt == nullptr) return std::unexpected(std::string(kPrefix) + "the statement is empty.");
  return Statement(*this, std::string(sql), stmt);
}

void Database::give_back(std::string sql, sqlite3_stmt* stmt) {
  // Returned statements join the back, so the front is the one unused for longest; a seventeenth
  // entry pushes it out.
  cache_.push_back({std::move(sql), stmt});
  if (cache_.size() > kCachedStatements) {
    sqlite3_finalize(cache_.front().stmt);
    cache_.erase(cache_.begin());
  }
}

std::expected<Transaction, std::string> Database::begin_write() {
  if (auto begun = execute("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  return Transaction(*this);
}

}  // namespace lumivane::core::library
