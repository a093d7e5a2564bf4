/*
 * Function statics make the sandbox once, then its bin folder and program file; later calls just
 * return the same root.
 */
#include "tests/fuzz/FuzzSandbox.h"

#include <QDir>

#include "platform/Environment.h"
#include "tests/common/TestSandbox.h"

namespace tovrin {

QString FuzzSandboxRoot() {
  static TestSandbox sandbox;
  static const bool placed = [] {
    QDir(sandbox.Root()).mkpath(QStringLiteral("bin"));
    SetProgramFile(sandbox.Path(QStringLiteral("bin/fuzz")));
    return true;
  }();
  (void)placed;
  return sandbox.Root();
}

}  // namespace tovrin
