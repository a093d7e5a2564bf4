/*
 * Carries signals into the event loop through a pipe: OnSignal writes one byte, the notifier wakes
 * the loop, and ReadSignals empties the pipe and runs the callback for each byte. The handler
 * finds the pipe through writeEnd, so that is set before the handlers are installed and cleared
 * after they are removed.
 */
#include "platform/QuitOnSignal.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

#include "platform/Exceptions.h"

namespace tovrin {

namespace {

// SIGHUP: the terminal that started the program went away.
constexpr int kSignals[] = {SIGHUP, SIGINT, SIGTERM};
volatile std::sig_atomic_t writeEnd = -1;

void OnSignal(int number) {
  // write may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  if (writeEnd >= 0) {
    // A full pipe already holds a wake-up.
    const ssize_t ignored = ::write(writeEnd, &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

TQuitOnSignal::TQuitOnSignal(std::function<void(int)> AOnSignal) : FOnSignal(std::move(AOnSignal)) {
  // Without O_NONBLOCK a full pipe would stall the handler, and ReadSignals would hang once the
  // pipe is empty.
  if (::pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throw Exception(QStringLiteral("Cannot make the signal pipe: %1").arg(qt_error_string(errno)));
  writeEnd = FPipe[1];
  FNotifier = std::make_unique<QSocketNotifier>(FPipe[0], QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { ReadSignals(); });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int number : kSignals) sigaction(number, &action, nullptr);
}

TQuitOnSignal::~TQuitOnSignal() {
  for (const int number : kSignals) std::signal(number, SIG_DFL);
  writeEnd = -1;
  FNotifier.reset();
  ::close(FPipe[0]);
  ::close(FPipe[1]);
}

void TQuitOnSignal::ReadSignals() {
  unsigned char numbers[16];
  ssize_t n;
  while ((n = ::read(FPipe[0], numbers, sizeof numbers)) > 0) {
    for (ssize_t i = 0; i < n; ++i)
      if (FOnSignal) FOnSignal(numbers[i]);
  }
}

}  // namespace tovrin
