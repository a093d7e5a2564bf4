#pragma once
// TAgentThread: a thread with an event loop of its own, on which client agents keep their UDP
// connections, timers and presence files. One thread serves any number of agents, so that a
// process playing thousands of clients does not start thousands of threads.
//
// Lifetime: the thread starts in the constructor and runs until the destructor, which ends its
// event loop and joins it. Every agent that uses the thread must be destroyed before it.
//
// Threads: Run and IsCurrent may be called from any thread. The thread's event loop is its own,
// so a program whose main thread computes and never serves events still has its agents served;
// but Qt delivers events only while a QCoreApplication exists. The program creates one (it need
// never call exec) before the first agent and keeps it until the last is gone.

#include <QObject>
#include <QThread>
#include <functional>
#include <memory>

#include "platform/Export.h"

namespace tovrin {

class TOVRIN_API TAgentThread {
 public:
  TAgentThread();
  // Ends the event loop, then joins the thread. Never call it on the thread itself.
  ~TAgentThread();
  TAgentThread(const TAgentThread&) = delete;
  TAgentThread& operator=(const TAgentThread&) = delete;

  // Runs ACall on the thread and returns true once it has returned; on the thread itself it runs
  // ACall directly. False, ACall not run, when no QCoreApplication exists. An exception from
  // ACall must not escape it (the event loop cannot take it).
  bool Run(const std::function<void()>& ACall) const;
  bool IsCurrent() const { return QThread::currentThread() == FThread.get(); }

 private:
  std::unique_ptr<QThread> FThread;
  // Lives on the thread: the receiver of the calls that Run hands over.
  std::unique_ptr<QObject> FContext;
};

}  // namespace tovrin
