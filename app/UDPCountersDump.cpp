#include "app/UDPCountersDump.h"

#include <QSaveFile>

namespace tovrin {

namespace {

constexpr int kWriteIntervalMs = 250;

}  // namespace

QString UDPCountersText(const TUDPReceiveCounters& counters, int32_t msgsSent) {
  return QStringLiteral(
             "received=%1 empty=%2 undecodable=%3 wrong-sender=%4 delivered=%5 "
             "address-mismatch=%6 ignored=%7 oversized=%8 kernel-dropped=%9 sent=%10\n")
      .arg(counters.Received)
      .arg(counters.Empty)
      .arg(counters.Undecodable)
      .arg(counters.WrongSender)
      .arg(counters.Delivered)
      .arg(counters.AddressMismatch)
      .arg(counters.Ignored)
      .arg(counters.Oversized)
      .arg(counters.KernelDropped)
      .arg(msgsSent);
}

TUDPCountersDump::TUDPCountersDump(QString AFileName, const TUDPConnection& AConnection)
    : FFileName(std::move(AFileName)), FConnection(AConnection) {
  // FTimer is a member and also the connection's context, so no tick can reach a destroyed dump.
  QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this] { Write(); });
  FTimer.start(kWriteIntervalMs);
  Write();
}

TUDPCountersDump::~TUDPCountersDump() { Write(); }

void TUDPCountersDump::Write() {
  const QString text = UDPCountersText(FConnection.ReceiveCounters(), FConnection.MsgsSent());
  if (text == FWritten) return;
  QSaveFile file(FFileName);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(text.toUtf8());
  // Remembered only after a successful commit: a failed write is tried again at the next tick,
  // even if the counters stand still.
  if (file.commit()) FWritten = text;
}

}  // namespace tovrin
