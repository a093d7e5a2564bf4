#pragma once
// A snapshot of ACount made-up responding clients, for tests and benchmarks of the HTTP side:
// client i is "node<i/8>.lab:calc-<i%8>" at 10.<i/65536>.<i/256%256>.<i%256>:<21000+i%8>, every
// second one verified, all of 2596.122 MHz with 16 cores and i * 3 jobs done.

#include <memory>

#include "serve/ServeSnapshot.h"

namespace tovrin {

inline std::shared_ptr<TServeSnapshot> MadeUpSnapshot(int32_t ACount) {
  auto snapshot = std::make_shared<TServeSnapshot>();
  snapshot->Taken = 45000.5;
  for (int32_t i = 0; i < ACount; ++i) {
    auto info = std::make_shared<TClientInfo>();
    info->SetName(QStringLiteral("node%1.lab:calc-%2").arg(i / 8).arg(i % 8));
    info->SetIPAddress(
        QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg(i / 256 % 256).arg(i % 256));
    info->SetIPPort(21000 + i % 8);
    info->SetCPUSpeed(2596.122);
    info->SetNrCores(16);
    info->SetNrJobsDone(i * 3);
    info->SetJobQueueLength(i % 5);
    info->SetAverageJobDuration(42);
    info->SetOSVersion(QStringLiteral("Debian GNU/Linux 12 (bookworm)  -  6.1.0-18-amd64"));
    info->SetCurrentJob(QStringLiteral("Job %1").arg(i));
    info->SetExeLocation(QStringLiteral("/usr/bin/tovrin-client"));
    snapshot->Clients.push_back(TClientRecord{info->Address(),
                                              TClientStatus::csResponding,
                                              info,
                                              {},
                                              i % 2 == 0,
                                              TClientState{.LastAnswer = 45000.49}});
  }
  return snapshot;
}

}  // namespace tovrin
