#pragma once
// The main of a benchmark that must run inside a private network namespace: outside one it runs
// itself again inside one (the outer process waits at most ATimeoutMs and passes the exit code
// on), or says that none can be made and ends with 0. Inside, AFirst (when set) runs after the
// arguments are read and before the benchmarks. Call it with a QCoreApplication made.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <cstdio>
#include <functional>

#include "tests/PrivateNetwork.h"

namespace tovrin {

inline int RunBenchmarksInPrivateNetwork(int argc, char** argv, const char* AProgram,
                                         int ATimeoutMs, const std::function<void()>& AFirst = {}) {
  if (!InPrivateNetwork()) {
    if (PrivateNetworkPrefix().isEmpty()) {
      std::fprintf(stderr, "%s: no private network namespace can be made here\n", AProgram);
      return 0;
    }
    return RunInPrivateNetwork(QCoreApplication::applicationFilePath(),
                               QCoreApplication::arguments().mid(1), ATimeoutMs, true)
        .ExitCode;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (AFirst) AFirst();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace tovrin
