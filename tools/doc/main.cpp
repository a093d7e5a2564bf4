// tovrin-doc: dump, check and convert structured documents of the three forms.

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

#include "tools/doc/DocTool.h"

using namespace tovrin;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTextStream out(stdout);
  QTextStream err(stderr);
  const int code = RunDocTool(QCoreApplication::arguments(), out, err);
  out.flush();
  err.flush();
  return code;
}
