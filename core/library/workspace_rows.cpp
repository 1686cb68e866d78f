/*
 * Keeps JSON bodies as text in two SQLite tables: rows grouped by section, and single documents by
 * key. Writers turn bodies into text first, so one that cannot be written fails the call before
 * the connection is taken. Section and prefix reads copy the text out while they hold the
 * connection and parse it after letting go. The section sync and the batch run all their
 * statements in one write transaction and commit last, so an early return leaves without a commit.
 * SQLite's errors come back as the database kind of failure, JSON errors as the invalid-data kind.
 */
#include "core/library/workspace_rows.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "protocol/json/json.h"

namespace lumivane::core::library {

namespace {

constexpr std::string_view kItemSelect =
    "SELECT id, body FROM workspace_items WHERE section = ?1 ORDER BY rowid";
// Needs no order, since the sync that uses it puts the rows into a map by id.
constexpr std::string_view kItemIdSelect =
    "SELECT id, body FROM workspace_items WHERE section = ?1";
// DO UPDATE changes the row where it is and keeps its rowid, which the ORDER BY rowid reads rely
// on. INSERT OR REPLACE would delete the row and insert it anew under another rowid, so an edited
// item would lose its place in the section.
constexpr std::string_view kItemUpsert =
    "INSERT INTO workspace_items (section, id, study_uid, body) VALUES (?1, ?2, ?3, ?4)\n"
    "ON CONFLICT (section, id) DO UPDATE SET study_uid = excluded.study_uid, body = "
    "excluded.body";
constexpr std::string_view kItemDelete =
    "DELETE FROM workspace_items WHERE section = ?1 AND id = ?2";
// A half-open range instead of LIKE, because LIKE would read % and _ in a prefix as wildcards and
// by default ignores ASCII case.
constexpr std::string_view kItemRangeSelect =
    "SELECT id, study_uid, body FROM workspace_items WHERE section = ?1 AND id >= ?2 AND id < ?3 "
    "ORDER BY rowid";
constexpr std::string_view kItemRangeIdSelect =
    "SELECT id FROM workspace_items WHERE section = ?1 AND id >= ?2 AND id < ?3";
constexpr std::string_view kDocumentSelect = "SELECT body FROM workspace_kv WHERE key = ?1";
constexpr std::string_view kDocumentUpsert =
    "INSERT INTO workspace_kv (key, body) VALUES (?1, ?2)\n"
    "ON CONFLICT (key) DO UPDATE SET body = excluded.body";
constexpr std::string_view kDocumentDelete = "DELETE FROM workspace_kv WHERE key = ?1";

std::unexpected<core::Failure> invalid_row_data(const json::Error& error) {
  return std::unexpected(core::Failure{core::FailureKind::invalid_data,
                                       std::string(kInvalidDataPrefix) + error.message()});
}

// A failure of the catalogue itself, with SQLite's text.
core::Failure database_failure(std::string text) {
  return {core::FailureKind::database, std::move(text)};
}

// Turns the plain error text of a statement or a commit into a failure of the database kind;
// success passes through.
std::expected<void, core::Failure> from_database(std::expected<void, std::string> done) {
  if (!done) return std::unexpected(database_failure(std::move(done.error())));
  return {};
}

// The compact text of a body, refused when it would not read back as the same value.
std::expected<std::string, core::Failure> body_text(const json::Value& body) {
  // The check has to come first: writing the text reports no error here, so this is the one point
  // where a body can still be refused.
  if (auto checked = json::check(body); !checked) return invalid_row_data(checked.error());
  return json::to_json(body);
}

// The texts of the bodies of `items`, in order; the first that cannot be written fails.
template <class Item>
std::expected<std::vector<std::string>, core::Failure> body_texts(std::span<const Item> items) {
  // Callers pair texts[i] with items[i] by index, so each item must give exactly one text and none
  // may be skipped.
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (const Item& item : items) {
    auto text = body_text(item.body);
    if (!text) return std::unexpected(std::move(text.error()));
    texts.push_back(std::move(*text));
  }
  return texts;
}

// None for an absent body (the document is to be removed).
std::expected<std::optional<std::string>, core::Failure> document_text(
    const std::optional<json::Value>& body) {
  // Three outcomes are kept apart: a failure, success without text (remove the document) and
  // success with text (store it).
  if (!body) return std::optional<std::string>();
  auto text = body_text(*body);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

std::expected<json::Value, core::Failure> read_body(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return invalid_row_data(value.error());
  return std::move(*value);
}

// Runs one statement to its end with the given text parameters (an absent one is null).
template <class... Params>
std::expected<void, core::Failure> run(Database& db, std::string_view sql,
                                       const Params&... params) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(database_failure(std::move(statement.error())));
  // The fold over the comma operator runs left to right, so the first parameter becomes ?1, the
  // second ?2 and so on. Callers must pass them in the numbering of the SQL; for kItemUpsert that
  // is section, id, study UID, body.
  int index = 0;
  (statement->bind(++index, params), ...);
  return from_database(statement->run());
}

std::expected<void, core::Failure> upsert_item(Database& db, std::string_view section,
                                               std::string_view id,
                                               const std::optional<std::string>& study_uid,
                                               std::string_view text) {
  return run(db, kItemUpsert, section, id, study_uid, text);
}

std::expected<void, core::Failure> put_document(Database& db, std::string_view key,
                                                const std::optional<std::string>& text) {
  // Presence alone decides. Deleting a key that has no row changes nothing and still succeeds.
  return text ? run(db, kDocumentUpsert, key, std::string_view(*text))
              : run(db, kDocumentDelete, key);
}

// The first text after every text that begins with `prefix`, in SQLite's byte order;
// none when there is none (a prefix of 0xff bytes only, or an empty one).
std::optional<std::string> prefix_end(std::string_view prefix) {
  // Raises the last byte that can be raised and drops the 0xff bytes after it. "ab" gives "ac";
  // "a" followed by 0xff loses that byte and gives "b"; 0xff alone becomes empty and gives none.
  std::string end(prefix);
  while (!end.empty()) {
    // Taken as unsigned because plain char may be signed. A 0xff byte would then compare as -1,
    // never equal 0xff, and be raised to 0 instead of dropped.
    auto& last = reinterpret_cast<unsigned char&>(end.back());
    if (last != 0xff) {
      ++last;
      return end;
    }
    end.pop_back();
  }
  return std::nullopt;
}

// Binds the range of ids that begin with `prefix` as ?2 and ?3 (an id is never above
// the largest code point's encoding, which bounds the open end).
void bind_prefix_range(Statement& statement, std::string_view prefix) {
  // The caller binds ?1, the section, itself.
  statement.bind(2, prefix);
  const auto end = prefix_end(prefix);
  // The largest code point, U+10FFFF, is encoded as F4 8F BF BF, which sorts just below F4 90.
  // With an empty prefix the range therefore runs from the empty text over every UTF-8 id.
  statement.bind(3, end ? std::string_view(*end) : std::string_view("\xf4\x90"));
}

std::expected<void, core::Failure> delete_prefix(Database& db, const PrefixDelete& range) {
  // The ids are collected first and the SELECT is closed with its block before anything is
  // deleted. SQLite does not define whether a running SELECT still sees rows deleted from its
  // table meanwhile.
  std::vector<std::string> ids;
  {
    auto statement = db.prepare(kItemRangeIdSelect);
    if (!statement) return std::unexpected(database_failure(std::move(statement.error())));
    statement->bind(1, range.section);
    bind_prefix_range(*statement, range.prefix);
    auto done = statement->each_row([&](const Statement& row) -> std::expected<void, std::string> {
      const auto id = row.column_text(0);
      if (!id) return column_not_text("id");
      // Ids are compared exactly, by a linear scan of `keep` for each row in the range, so `keep`
      // is best short. An entry outside the range has no effect.
      if (std::find(range.keep.begin(), range.keep.end(), *id) == range.keep.end()) {
        ids.emplace_back(*id);
      }
      return {};
    });
    if (!done) return std::unexpected(database_failure(std::move(done.error())));
  }
  // A failure midway leaves the earlier ids deleted, so the caller must hold a transaction, as
  // commit_workspace_batch does.
  for (const std::string& id : ids) {
    if (auto done = run(db, kItemDelete, range.section, std::string_view(id)); !done) return done;
  }
  return {};
}

std::expected<std::optional<std::string>, core::Failure> read_document_text(Database& db,
                                                                            std::string_view key) {
  auto statement = db.prepare(kDocumentSelect);
  if (!statement) return std::unexpected(database_failure(std::move(statement.error())));
  auto row = statement->bind(1, key).step();
  if (!row) return std::unexpected(database_failure(std::move(row.error())));
  // No row is a success without a value; only a body column that does not hold text is a failure.
  // One step is enough, since the upsert's conflict target makes the key unique.
  if (!*row) return std::optional<std::string>();
  const auto text = statement->column_text(0);
  if (!text) return std::unexpected(database_failure(column_not_text("body").error()));
  // Copied while the statement still stands on its row, as the statement ends with this function.
  return std::optional<std::string>(std::string(*text));
}

}  // namespace

std::expected<SectionRead, core::Failure> read_workspace_section(StudyLibrary& library,
                                                                 std::string_view section) {
  // Filled under the lock and parsed after the block ends, so that parsing a large section does
  // not hold up other users of the connection.
  std::vector<std::pair<std::string, std::string>> stored;  // id, body text
  {
    auto db = library.lock_connection();
    auto statement = db->prepare(kItemSelect);
    if (!statement) return std::unexpected(database_failure(std::move(statement.error())));
    auto done = statement->bind(1, section)
                    .each_row([&](const Statement& row) -> std::expected<void, std::string> {
                      const auto id = row.column_text(0);
                      const auto text = row.column_text(1);
                      // A column that is not text fails the whole read, whereas text that is not
                      // JSON only moves its row to `unreadable` below.
                      if (!id) return column_not_text("id");
                      if (!text) return column_not_text("body");
                      stored.emplace_back(*id, *text);
                      return {};
                    });
    if (!done) return std::unexpected(database_failure(std::move(done.error())));
  }
  SectionRead read;
  read.items.reserve(stored.size());
  for (auto& [id, text] : stored) {
    auto body = json::parse(text);
    // Each list keeps row order, but where an unreadable row stood among the readable ones is not
    // recorded.
    if (body) {
      read.items.push_back({std::move(id), std::move(*body)});
    } else {
      read.unreadable.push_back({std::move(id), std::move(text)});
    }
  }
  return read;
}

std::expected<std::vector<json::Value>, core::Failure> load_workspace_section(
    StudyLibrary& library, std::string_view section) {
  // Ids and unreadable rows are dropped here. A list built from this result and handed to
  // sync_workspace_section lacks the unreadable rows, so the sync deletes them unless its `keep`
  // holds on to them.
  auto read = read_workspace_section(library, section);
  if (!read) return std::unexpected(std::move(read.error()));
  std::vector<json::Value> bodies;
  bodies.reserve(read->items.size());
  for (SectionItem& item : read->items) bodies.push_back(std::move(item.body));
  return bodies;
}

std::expected<void, core::Failure> put_workspace_item(StudyLibrary& library,
                                                      std::string_view section, std::string_view id,
                                                      const std::optional<std::string>& study_uid,
                                                      const json::Value& body) {
  auto text = body_text(body);
  if (!text) return std::unexpected(std::move(text.error()));
  auto db = library.lock_connection();
  // The upsert overwrites the study UID too, so an absent one clears what was stored and unties
  // the item from its study.
  return upsert_item(*db, section, id, study_uid, *text);
}

std::expected<void, core::Failure> delete_workspace_item(StudyLibrary& library,
                                                         std::string_view section,
                                                         std::string_view id) {
  auto db = library.lock_connection();
  return run(*db, kItemDelete, section, id);
}

std::expected<std::size_t, core::Failure> sync_workspace_section(StudyLibrary& library,
                                                                 std::string_view section,
                                                                 std::span<const WorkspaceRow> rows,
                                                                 const KeepStoredRow& keep) {
  // Made before the lock is taken; the same texts later serve both for comparing with the stored
  // rows and for writing.
  auto written = body_texts(rows);
  if (!written) return std::unexpected(std::move(written.error()));
  const std::vector<std::string>& texts = *written;

  auto db = library.lock_connection();
  // Begun before the stored rows are read, so they cannot change between the comparison and the
  // writes. Declared after `db`, it is also destroyed before it, so the transaction ends while the
  // connection is still held.
  auto transaction = db->begin_write();
  if (!transaction) return std::unexpected(database_failure(std::move(transaction.error())));

  std::unordered_map<std::string, std::string> stored;  // id to body text
  {
    auto statement = db->prepare(kItemIdSelect);
    if (!statement) return std::unexpected(database_failure(std::move(statement.error())));
    auto done = statement->bind(1, section)
                    .each_row([&](const Statement& row) -> std::expected<void, std::string> {
                      const auto id = row.column_text(0);
                      const auto body = row.column_text(1);
                      if (!id) return column_not_text("id");
                      if (!body) return column_not_text("body");
                      stored.emplace(*id, *body);
                      return {};
                    });
    if (!done) return std::unexpected(database_failure(std::move(done.error())));
  }

  std::size_t kept = 0;
  // Holds views into the ids of `rows`, which the caller keeps alive for the whole call.
  std::unordered_set<std::string_view> wanted;
  for (const WorkspaceRow& row : rows) wanted.insert(row.id);
  // Deleted ids stay in `stored`, which keeps the iteration valid. They do no harm later: the loop
  // over `rows` looks up only wanted ids, and none of those is deleted here.
  for (const auto& [id, body] : stored) {
    if (wanted.contains(id)) continue;
    // An empty `keep` tests false, so each row left out of the list is deleted. When given, it
    // receives the raw stored text, which need not be JSON, and runs with the connection held and
    // the transaction open, so it should be quick.
    if (keep && keep(body)) {
      ++kept;
      continue;
    }
    if (auto done = run(*db, kItemDelete, section, std::string_view(id)); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  // `stored` has to follow each write because of repeated ids. Say b is stored as 5 and the list
  // holds b=6, then b=5: the first writes 6, and the second differs from 6 and writes 5. Compared
  // with the old 5 it would be skipped, and b would end as 6.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto found = stored.find(rows[i].id);
    // Compares text, not values: a stored {"a": 1} differs from the compact {"a":1} and is written
    // again.
    if (found != stored.end() && found->second == texts[i]) continue;
    if (auto done = upsert_item(*db, section, rows[i].id, rows[i].study_uid, texts[i]); !done) {
      return std::unexpected(std::move(done.error()));
    }
    // A later row with the same id compares with what is now stored, not with what was.
    stored.insert_or_assign(rows[i].id, texts[i]);
  }
  if (auto done = from_database(transaction->commit()); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return kept;
}

std::expected<std::optional<std::string>, core::Failure> get_workspace_document_text(
    StudyLibrary& library, std::string_view key) {
  auto db = library.lock_connection();
  return read_document_text(*db, key);
}

std::expected<std::optional<json::Value>, core::Failure> get_workspace_document(
    StudyLibrary& library, std::string_view key) {
  auto text = get_workspace_document_text(library, key);
  if (!text) return std::unexpected(std::move(text.error()));
  // Only a missing key ends here. A stored JSON null is text that parses, so it comes back as a
  // present document.
  if (!*text) return std::optional<json::Value>();
  auto body = read_body(**text);
  if (!body) return std::unexpected(std::move(body.error()));
  return std::optional<json::Value>(std::move(*body));
}

std::expected<void, core::Failure> put_workspace_document(StudyLibrary& library,
                                                          std::string_view key,
                                                          const std::optional<json::Value>& body) {
  auto text = document_text(body);
  if (!text) return std::unexpected(std::move(text.error()));
  auto db = library.lock_connection();
  return put_document(*db, key, *text);
}

std::expected<void, core::Failure> commit_workspace_batch(StudyLibrary& library,
                                                          std::span<const DocumentPut> documents,
                                                          std::span<const ItemPut> puts,
                                                          std::span<const ItemDelete> deletes) {
  // Leaves the guard null and the prefix deletes and ready-made texts empty, so those steps do
  // nothing. The batch only views the caller's arrays, which outlive this call.
  return commit_workspace_batch(
      library, WorkspaceBatch{.documents = documents, .puts = puts, .deletes = deletes});
}

std::expected<void, core::Failure> commit_workspace_batch(StudyLibrary& library,
                                                          const WorkspaceBatch& batch) {
  // The texts made from batch.documents, index by index; not to be confused with
  // batch.document_texts, which arrive already written.
  std::vector<std::optional<std::string>> document_texts;
  document_texts.reserve(batch.documents.size());
  for (const DocumentPut& document : batch.documents) {
    auto text = document_text(document.body);
    if (!text) return std::unexpected(std::move(text.error()));
    document_texts.push_back(std::move(*text));
  }
  auto item_texts = body_texts(batch.puts);
  if (!item_texts) return std::unexpected(std::move(item_texts.error()));

  auto db = library.lock_connection();
  auto transaction = db->begin_write();
  if (!transaction) return std::unexpected(database_failure(std::move(transaction.error())));
  // Runs before the first write, so a refused batch has changed nothing. `holds` must be set, as
  // calling an empty std::function throws.
  if (batch.guard) {
    auto stored = read_document_text(*db, batch.guard->key);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // A view into `stored`, valid only within this block; a missing row gives none, which differs
    // from an empty text. The guard's own failure is returned unchanged, not turned into a
    // database failure.
    const auto text = *stored ? std::optional<std::string_view>(**stored) : std::nullopt;
    if (auto holds = batch.guard->holds(text); !holds) return holds;
  }
  // Deletes come before puts so that a batch can replace a whole group. Clearing the prefix "s1/"
  // and putting "s1/a" leaves the new "s1/a", at the end of the section; had "s1/a" been in
  // `keep`, the put would update it in its old place.
  for (const PrefixDelete& range : batch.prefix_deletes) {
    if (auto done = delete_prefix(*db, range); !done) return done;
  }
  for (const ItemDelete& item : batch.deletes) {
    if (auto done = run(*db, kItemDelete, item.section, item.id); !done) return done;
  }
  for (std::size_t i = 0; i < batch.puts.size(); ++i) {
    const ItemPut& put = batch.puts[i];
    if (auto done = upsert_item(*db, put.section, put.id, put.study_uid, (*item_texts)[i]); !done) {
      return done;
    }
  }
  for (std::size_t i = 0; i < batch.documents.size(); ++i) {
    if (auto done = put_document(*db, batch.documents[i].key, document_texts[i]); !done) {
      return done;
    }
  }
  // Comes after `documents`, so for a key in both this text wins. It is stored without a JSON
  // check: the writer must supply one valid value, or get_workspace_document will fail on that
  // key.
  for (const DocumentText& document : batch.document_texts) {
    if (auto done = run(*db, kDocumentUpsert, document.key, document.text); !done) return done;
  }
  return from_database(transaction->commit());
}

std::expected<std::vector<WorkspaceRow>, core::Failure> load_workspace_rows_with_prefix(
    StudyLibrary& library, std::string_view section, std::string_view prefix) {
  // Carries a row out of the locked block with its body still as text; parsing waits until the
  // connection is free.
  struct Stored {
    std::string id;
    std::optional<std::string> study_uid;
    std::string body;
  };
  std::vector<Stored> stored;
  {
    auto db = library.lock_connection();
    auto statement = db->prepare(kItemRangeSelect);
    if (!statement) return std::unexpected(database_failure(std::move(statement.error())));
    statement->bind(1, section);
    bind_prefix_range(*statement, prefix);
    auto done = statement->each_row([&](const Statement& row) -> std::expected<void, std::string> {
      const auto id = row.column_text(0);
      const auto body = row.column_text(2);
      if (!id) return column_not_text("id");
      if (!body) return column_not_text("body");
      Stored item{std::string(*id), std::nullopt, std::string(*body)};
      // A null study UID is normal and leaves the field absent, unlike id and body, which must be
      // text.
      if (const auto study = row.column_text(1)) item.study_uid.emplace(*study);
      stored.push_back(std::move(item));
      return {};
    });
    if (!done) return std::unexpected(database_failure(std::move(done.error())));
  }
  std::vector<WorkspaceRow> rows;
  rows.reserve(stored.size());
  for (Stored& item : stored) {
    auto body = json::parse(item.body);
    if (body) rows.push_back({std::move(item.id), std::move(item.study_uid), std::move(*body)});
  }
  return rows;
}

std::expected<std::vector<services::OrvexScreen>, core::Failure> load_orvex_screens(
    StudyLibrary& library) {
  auto bodies = load_workspace_section(library, "orvexScreens");
  if (!bodies) return std::unexpected(std::move(bodies.error()));
  std::vector<services::OrvexScreen> screens;
  for (const json::Value& body : *bodies) {
    auto screen = services::orvex_screen_from_value(body);
    // The order matters: the checks look at *screen, which exists only if the conversion
    // succeeded.
    if (screen && services::check_orvex_screen(*screen)) screens.push_back(std::move(*screen));
  }
  return screens;
}

std::expected<std::optional<services::OrvexScreen>, core::Failure> find_saved_orvex_screen(
    StudyLibrary& library, std::string_view series_id, std::string_view source) {
  // Reads and parses the whole section on every call, so a caller with many look-ups does better
  // to load the list once.
  auto screens = load_orvex_screens(library);
  if (!screens) return std::unexpected(std::move(screens.error()));
  for (services::OrvexScreen& screen : *screens) {
    // Rows come in row order, so of several matches the one stored first wins, not the latest.
    // `screen` is a reference into the list, so without the explicit move it would be copied.
    if (screen.seriesId == series_id && screen.source == source) return std::move(screen);
  }
  return std::nullopt;
}

}  // namespace lumivane::core::library
