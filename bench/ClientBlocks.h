#pragma once
// Simulated clients for the scale benchmarks, in blocks of one tovrin-client process each:
// 5,000 clients a process (each holds a socket; well inside a limit of 20,000 descriptors),
// four blocks to a loopback address from 127.0.0.2 up, ports from 21000 (above the console's
// 20000 to 20009). A presence file is named after its host and port, so every block runs
// under a host name of its own (a UTS namespace, as a host of a real cluster has), or the
// blocks of two addresses would write the same files.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/ClusterRun.h"

namespace tovrin {

struct TClientBlocks {
  std::vector<QProcess*> Processes;
  QStringList Logs;  // each process's log, in order
};

inline TClientBlocks StartClientBlocks(TClusterRun& ARun, int32_t ACount) {
  constexpr int32_t kClientsPerProcess = 5000;
  constexpr int32_t kBlocksPerAddress = 4;
  TClientBlocks blocks;
  for (int32_t first = 0, block = 0; first < ACount; first += kClientsPerProcess, ++block) {
    const QString label = QStringLiteral("clients%1").arg(first);
    const QStringList client{
        ARun.ClientProgram(),
        QStringLiteral("--count"),
        QString::number(std::min(kClientsPerProcess, ACount - first)),
        QStringLiteral("--port"),
        QString::number(21000 + (block % kBlocksPerAddress) * kClientsPerProcess),
        QStringLiteral("--announce-address"),
        QStringLiteral("127.0.0.%1").arg(2 + block / kBlocksPerAddress),
        QStringLiteral("--name-suffix"),
        label};
    // unshare and the shell exec the client: the process ID stays the client's.
    blocks.Processes.push_back(&ARun.StartProgram(
        label, QStringLiteral("unshare"),
        QStringList{QStringLiteral("-u"), QStringLiteral("sh"), QStringLiteral("-c"),
                    QStringLiteral("hostname block%1 && exec \"$0\" \"$@\"").arg(block)} +
            client));
    blocks.Logs << ARun.LogFile(label);
  }
  return blocks;
}

}  // namespace tovrin
