// The console: sets up the process-wide values, opens the window and runs until it closes.

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "app/ConsoleCommandLine.h"
#include "app/ServerManagerForm.h"
#include "app/Translations.h"
#include "app/UDPCountersDump.h"
#include "cluster/ServerIdentity.h"
#include "cluster/ServerSettings.h"
#include "platform/Environment.h"
#include "platform/Exceptions.h"
#include "platform/QuitOnSignal.h"
#include "support/L_FileUtils.h"

using namespace tovrin;

namespace {

void ReportError(const QString& text) {
  std::fprintf(stderr, "Tovrin: %s\n", text.toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> answered = AnswerConsoleCommandLine(argc, argv)) return *answered;
  int exitCode = 1;
  try {
    CreateServerSettings();
    InitProcessIdentity(LocalComputerName(), LocalUserName());
    QApplication app(argc, argv);
    InstallToolkitTranslations(app);
    if (!InstallWindowTranslations(app))
      ReportError(QStringLiteral("the window's catalogue is missing in %1; its own texts stay as "
                                 "written")
                      .arg(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                           kWindowCatalogueFolder));
    const auto form = TfrmServerManager::Create();
    if (form) {
      // A session that ends, or an operator's kill, closes the window as its close box does.
      TQuitOnSignal closeOnSignal([&form](int) { form->close(); });
      const QString countersFile = EnvironmentVariable("TOVRIN_UDP_COUNTERS");
      std::optional<TUDPCountersDump> countersDump;
      if (!countersFile.isEmpty()) countersDump.emplace(countersFile, form->Connection());
      form->show();
      exitCode = QApplication::exec();
    } else {
      const int32_t first = ServerSettings().DefaultPortNo();
      const int32_t last = std::min(first + 9, 65535);
      ReportError(QStringLiteral("cannot bind a UDP port in %1-%2; is another console running?")
                      .arg(first)
                      .arg(last));
    }
  } catch (const Exception& error) {
    ReportError(error.Message());
  }
  RemoveTempDirectory();
  FreeServerSettings();
  return exitCode;
}
