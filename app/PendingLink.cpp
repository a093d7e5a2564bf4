/*
 * Ties a store of waiting commands to one share directory, to the log and to the widgets that show
 * them. Add puts commands into FPending, Tick lets it work on them, and its finished callback
 * turns an outcome into a log line and the Changed signal. SwitchShareDir, which the constructor
 * uses too, replaces the whole store, so a pointer from PendingFor must not be kept across it.
 */
#include "app/PendingLink.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ClientDetails.h"
#include "app/PendingColumn.h"
#include "audit/CommandRecord.h"
#include "platform/Exceptions.h"
#include "support/PrintableText.h"
#include "support/StateDirectory.h"

namespace tovrin {

TPendingLink::TPendingLink(TRoster& ARoster, const QString& AShareDir,
                           std::function<void(const QString&)> ALog)
    : FRoster(ARoster), FLog(std::move(ALog)) {
  SwitchShareDir(AShareDir);
}

void TPendingLink::SwitchShareDir(const QString& AShareDir) {
  // Copied before the old store is destroyed, because its clients are told below that their
  // command may be gone. On the first call there is no store and the list stays empty.
  std::vector<TPendingCommand> before = FPending ? FPending->All() : std::vector<TPendingCommand>{};
  QString path;
  try {
    path = StateFileName(QStringLiteral("pending"), AShareDir, QStringLiteral("json"));
  } catch (const Exception& e) {
    // Kept in memory only: they still go out, but not after a restart.
    FLog(QStringLiteral("Commands waiting for idle clients are not kept: %1").arg(e.Message()));
  }
  FPending = std::make_unique<TPendingCommands>(FRoster, path);
  const QString problem = FPending->Load();
  if (!problem.isEmpty())
    FLog(QStringLiteral("Commands waiting for idle clients: %1").arg(problem));
  // The callback belongs to the store it is given to, so each new store needs it again.
  FPending->SetOnFinished([this](const TPendingCommand& AEnded, const QString& AOutcome) {
    FLog(QStringLiteral("Command %1 waiting for %2 (%3:%4): %5")
             .arg(AEnded.Command, PrintableText(AEnded.TargetName), AEnded.Target.IP)
             .arg(AEnded.Target.Port)
             .arg(AOutcome));
    emit Changed(AEnded.Target);
  });
  // Clients of the old list may lose their mark and those of the new list may gain one; a client
  // in both is simply told twice.
  for (const TPendingCommand& pending : before) emit Changed(pending.Target);
  for (const TPendingCommand& pending : FPending->All()) emit Changed(pending.Target);
}

void TPendingLink::Add(const QString& ACommand, const QString& AParam,
                       const std::vector<TClientAddress>& ATargets) {
  FPending->Add(ACommand, AParam, ATargets, 0, false);
  FLog(QStringLiteral("Command %1 waits for %2 client(s) to be idle")
           .arg(ACommand)
           .arg(ATargets.size()));
  for (const TClientAddress& target : ATargets) emit Changed(target);
}

bool TPendingLink::Cancel(const TClientAddress& AClient) {
  return !FPending->Cancel({AClient}).empty();
}

void TPendingLink::Tick() {
  FPending->TakeAnswers();
  FPending->Tick();
}

const TPendingCommand* TPendingLink::PendingFor(const TClientAddress& AClient) const {
  return FPending->PendingFor(AClient);
}

void TPendingLink::AddDetailsSection(TClientDetails& ADetails) {
  auto* section = new QWidget;
  auto* layout = new QHBoxLayout(section);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* state = new QLabel(section);
  state->setObjectName(QStringLiteral("lblClientPending"));
  state->setTextFormat(Qt::PlainText);
  state->setAccessibleName(tr("待执行的指令"));
  auto* cancel = new QPushButton(tr("取消待执行的指令"), section);
  cancel->setObjectName(QStringLiteral("btnCancelPending"));
  layout->addWidget(state, 1);
  layout->addWidget(cancel);
  ADetails.AddSection(tr("待执行的指令"), section);
  // Asks for the shown client each time instead of keeping it, so the same function serves a
  // change of client and a change of command.
  const auto refresh = [this, &ADetails, state, cancel] {
    const std::optional<TClientAddress> client = ADetails.Client();
    const TPendingCommand* pending = client ? PendingFor(*client) : nullptr;
    state->setText(pending ? PendingCommandText(pending) : tr("无"));
    cancel->setEnabled(pending != nullptr);
  };
  // The label is the context of both connections, so they end with the section and refresh does
  // not run on deleted widgets.
  connect(&ADetails, &TClientDetails::ClientShown, state, refresh);
  connect(this, &TPendingLink::Changed, state, refresh);
  connect(cancel, &QPushButton::clicked, this, [this, &ADetails] {
    if (const std::optional<TClientAddress> client = ADetails.Client()) {
      // Caught here because an exception must not pass out of a slot into the event loop.
      try {
        Cancel(*client);
      } catch (const EAuditError& e) {
        FLog(QStringLiteral("Pending command not cancelled: %1").arg(e.Message()));
      }
    }
  });
}

}  // namespace tovrin
