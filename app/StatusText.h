#pragma once
// The figures of the console's status line, and the line they make.

#include <QString>
#include <QTime>
#include <cstdint>
#include <optional>

namespace tovrin {

struct TStatusFigures {
  int32_t Listed = 0;
  int32_t Cores = 0;  // of all listed clients
  int32_t Checked = 0;
  int32_t NotResponding = 0;  // of the listed ones
  int32_t Verified = 0;       // listed ones whose answers carry their pinned key
  bool Signing = false;       // commands go out signed
  std::optional<QTime> LastScan;
  std::optional<QTime> LastAnswer;
  std::optional<int32_t> Shown;  // rows a filter lets through, while one is active
};

// "客户端 4 · 核心 36 · 已选 2 · 扫描 10:42:07 · 应答 10:42:15", a time shown as "—" while there
// is none; then "· 无响应 1" while clients are not responding, and "· 已验证 3" and "· 指令签名"
// where answers are verified or commands signed; "· 显示 N / M" while a filter shows N of the M
// listed.
QString StatusFiguresText(const TStatusFigures& AFigures);

}  // namespace tovrin
