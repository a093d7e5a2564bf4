/*
 * Wraps SQLite's C handles in objects that free them and turns failing result codes into
 * exceptions. A connection is opened first and hands out statements; a statement is bound,
 * stepped, read while a row is there, and reset before it is bound again. Codes from preparing,
 * binding, stepping and executing go through CheckSqlite, which reads the message from the
 * connection, so a statement finds its connection through its own handle.
 */
#include "history/Sqlite.h"

#include <utility>

namespace tovrin {

void CheckSqlite(sqlite3* ADatabase, int ACode) {
  if (ACode == SQLITE_OK || ACode == SQLITE_ROW || ACode == SQLITE_DONE) return;
  // The connection's message describes its latest call, so it is read at once; without a
  // connection only the general text for ACode can be had.
  const QString message = ADatabase ? QString::fromUtf8(sqlite3_errmsg(ADatabase))
                                    : QString::fromUtf8(sqlite3_errstr(ACode));
  // An extended code keeps the primary one in its low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff is 5, SQLITE_BUSY.
  throw ESqliteError(ACode & 0xff, message);
}

TSqliteStatement::TSqliteStatement(sqlite3* ADatabase, const char* ASql) {
  // The length -1 reads ASql up to its NUL; with no tail pointer, text after the first statement
  // is dropped silently.
  CheckSqlite(ADatabase, sqlite3_prepare_v3(ADatabase, ASql, -1, SQLITE_PREPARE_PERSISTENT,
                                            &FStatement, nullptr));
}

// Finalizing null does nothing, so moved-from and default-made statements need no check.
TSqliteStatement::~TSqliteStatement() { sqlite3_finalize(FStatement); }

TSqliteStatement::TSqliteStatement(TSqliteStatement&& AOther) noexcept
    : FStatement(std::exchange(AOther.FStatement, nullptr)) {}

TSqliteStatement& TSqliteStatement::operator=(TSqliteStatement&& AOther) noexcept {
  // The old statement passes to AOther, whose destructor finalizes it.
  std::swap(FStatement, AOther.FStatement);
  return *this;
}

TSqliteStatement& TSqliteStatement::Bind(int AIndex, int64_t AValue) {
  CheckSqlite(sqlite3_db_handle(FStatement), sqlite3_bind_int64(FStatement, AIndex, AValue));
  return *this;
}

TSqliteStatement& TSqliteStatement::Bind(int AIndex, const QByteArray& ABlob) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so ABlob need not live until
  // Step().
  CheckSqlite(sqlite3_db_handle(FStatement),
              sqlite3_bind_blob64(FStatement, AIndex, ABlob.constData(),
                                  sqlite3_uint64(ABlob.size()), SQLITE_TRANSIENT));
  return *this;
}

TSqliteStatement& TSqliteStatement::Bind(int AIndex, const QString& AText) {
  const QByteArray utf8 = AText.toUtf8();
  CheckSqlite(sqlite3_db_handle(FStatement),
              sqlite3_bind_text64(FStatement, AIndex, utf8.constData(), sqlite3_uint64(utf8.size()),
                                  SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

bool TSqliteStatement::Step() {
  const int code = sqlite3_step(FStatement);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  sqlite3* database = sqlite3_db_handle(FStatement);
  // The reset keeps a failed statement from staying in progress after the throw, and leaves the
  // step's error on the connection for CheckSqlite to read.
  sqlite3_reset(FStatement);
  CheckSqlite(database, code);
  return false;
}

void TSqliteStatement::Run() {
  while (Step()) {
  }
  Reset();
}

// The code returned here only repeats a failure of the last step, which Step() has already thrown.
void TSqliteStatement::Reset() { sqlite3_reset(FStatement); }

int64_t TSqliteStatement::Int(int AColumn) const {
  return sqlite3_column_int64(FStatement, AColumn);
}

bool TSqliteStatement::IsNull(int AColumn) const {
  return sqlite3_column_type(FStatement, AColumn) == SQLITE_NULL;
}

QByteArray TSqliteStatement::Blob(int AColumn) const {
  // NULL and an empty blob both come back as an empty array; IsNull() tells them apart.
  const void* data = sqlite3_column_blob(FStatement, AColumn);
  return QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(FStatement, AColumn));
}

QString TSqliteStatement::Text(int AColumn) const {
  // The text is fetched before its size, because fetching may convert the value to UTF-8 and
  // change its byte count.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(FStatement, AColumn));
  return QString::fromUtf8(data, sqlite3_column_bytes(FStatement, AColumn));
}

TSqliteDatabase::TSqliteDatabase(const QString& AFileName, int AFlags, int ABusyMs) {
  const int code = sqlite3_open_v2(AFileName.toUtf8().constData(), &FDatabase, AFlags, nullptr);
  if (code != SQLITE_OK) {
    const QString message = FDatabase ? QString::fromUtf8(sqlite3_errmsg(FDatabase))
                                      : QString::fromUtf8(sqlite3_errstr(code));
    // A failed open can still leave a handle, and the destructor does not run when a constructor
    // throws, so it is closed here, after its message is copied.
    sqlite3_close_v2(FDatabase);
    FDatabase = nullptr;
    throw ESqliteError(code & 0xff, message);
  }
  sqlite3_extended_result_codes(FDatabase, 1);
  sqlite3_busy_timeout(FDatabase, ABusyMs);
}

// sqlite3_close_v2 puts off the real close until the last statement is finalized, so a statement
// may outlive this object.
TSqliteDatabase::~TSqliteDatabase() { sqlite3_close_v2(FDatabase); }

void TSqliteDatabase::Execute(const char* ASql) {
  CheckSqlite(FDatabase, sqlite3_exec(FDatabase, ASql, nullptr, nullptr, nullptr));
}

TSqliteStatement TSqliteDatabase::Prepare(const char* ASql) {
  return TSqliteStatement(FDatabase, ASql);
}

int64_t TSqliteDatabase::Integer(const char* ASql) {
  TSqliteStatement statement(FDatabase, ASql);
  // A NULL in the first column also reads as 0, so callers cannot tell it from no row.
  const int64_t value = statement.Step() ? statement.Int(0) : 0;
  statement.Reset();
  return value;
}

}  // namespace tovrin
