#pragma once
// A TestSandbox in which the program file also lies in the sandbox, so that the INI files of
// LocalCoreCount are placed there, and the caches of this machine's values start empty.

#include <QDir>

#include "cluster/MachineValues.h"
#include "platform/Environment.h"
#include "tests/common/TestSandbox.h"

namespace tovrin {

class ClusterTestSandbox : public TestSandbox {
 public:
  ClusterTestSandbox() : FRealProgramFile(ProgramFile()) {
    QDir(Root()).mkpath(QStringLiteral("bin"));
    SetProgramFile(Path(QStringLiteral("bin/Tovrin")));
    ResetMachineValueCaches();
  }
  ~ClusterTestSandbox() {
    ResetMachineValueCaches();
    SetProgramFile(FRealProgramFile);
  }

  // Where TIniFiles puts the program's and the user's file.
  QString ProgramIni() const { return Path(QStringLiteral("bin/Tovrin.INI")); }
  QString UserIni() const { return Path(QStringLiteral("appdata/Tovrin/Tovrin.INI")); }

 private:
  QString FRealProgramFile;
};

}  // namespace tovrin
