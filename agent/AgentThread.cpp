#include "agent/AgentThread.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tovrin {

TAgentThread::TAgentThread() : FThread(std::make_unique<QThread>()) {
  FThread->setObjectName(QStringLiteral("client agent"));
  FContext = std::make_unique<QObject>();
  FContext->moveToThread(FThread.get());
  FThread->start();
}

TAgentThread::~TAgentThread() {
  FThread->quit();
  FThread->wait();
  // The thread has finished: its objects may now be deleted from here.
  FContext.reset();
}

bool TAgentThread::Run(const std::function<void()>& ACall) const {
  // Without an application object Qt delivers no event, so a handed-over call would be
  // dropped unrun.
  if (!QCoreApplication::instance()) return false;
  if (IsCurrent()) {
    ACall();
    return true;
  }
  return QMetaObject::invokeMethod(FContext.get(), ACall, Qt::BlockingQueuedConnection);
}

}  // namespace tovrin
