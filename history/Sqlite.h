#pragma once
// A thin hold on SQLite: a connection and its prepared statements as owned objects, every
// failure an ESqliteError carrying SQLite's primary result code. One thread uses a connection
// and its statements at a time.

#include <sqlite3.h>

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "platform/Exceptions.h"

namespace tovrin {

class ESqliteError : public Exception {
 public:
  ESqliteError(int ACode, const QString& AMessage) : Exception(AMessage), FCode(ACode) {}
  // The primary result code (SQLITE_FULL, SQLITE_BUSY, SQLITE_CORRUPT, SQLITE_NOTADB...).
  int Code() const { return FCode; }

 private:
  int FCode;
};

class TSqliteStatement {
 public:
  TSqliteStatement() = default;
  TSqliteStatement(sqlite3* ADatabase, const char* ASql);
  ~TSqliteStatement();
  TSqliteStatement(TSqliteStatement&& AOther) noexcept;
  TSqliteStatement& operator=(TSqliteStatement&& AOther) noexcept;

  // Positions count from 1, as in SQL.
  TSqliteStatement& Bind(int AIndex, int64_t AValue);
  TSqliteStatement& Bind(int AIndex, const QByteArray& ABlob);
  TSqliteStatement& Bind(int AIndex, const QString& AText);
  // True while a row is there; false once done. Throws on failure.
  bool Step();
  // Step() to the end, then Reset().
  void Run();
  // Ready for the next binding; bindings are kept.
  void Reset();

  int64_t Int(int AColumn) const;
  bool IsNull(int AColumn) const;
  QByteArray Blob(int AColumn) const;
  QString Text(int AColumn) const;

 private:
  sqlite3_stmt* FStatement = nullptr;
};

class TSqliteDatabase {
 public:
  // Opens AFileName with AFlags (SQLITE_OPEN_*), extended result codes on and a busy wait of
  // ABusyMs. Throws ESqliteError when it cannot be opened.
  TSqliteDatabase(const QString& AFileName, int AFlags, int ABusyMs);
  ~TSqliteDatabase();
  TSqliteDatabase(const TSqliteDatabase&) = delete;
  TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

  // Runs one or more statements without results.
  void Execute(const char* ASql);
  TSqliteStatement Prepare(const char* ASql);
  // The first column of the first row of ASql, as an integer (0 when no row).
  int64_t Integer(const char* ASql);
  sqlite3* Handle() const { return FDatabase; }

 private:
  sqlite3* FDatabase = nullptr;
};

// Throws ESqliteError for ACode unless it is SQLITE_OK, SQLITE_ROW or SQLITE_DONE.
void CheckSqlite(sqlite3* ADatabase, int ACode);

}  // namespace tovrin
