// A calculation client: its main thread computes job after job and never runs an event loop,
// while the agent answers the console on a thread of its own with the current job and the jobs
// done. "Restart" starts the work again, "Shut_Down" ends the program.
//   agent_example SHARE_DIR [FIRST_PORT]
#include <tovrin/agent/ClientAgent.h>
#include <tovrin/platform/Exceptions.h>

#include <QCoreApplication>
#include <atomic>
#include <cstdio>
#include <cstdlib>

// One job: a partial sum of 1/k^2, which tends to pi^2/6.
static double Job() {
  double sum = 0;
  for (int k = 1; k <= 20'000'000; ++k) sum += 1.0 / (double(k) * k);
  return sum;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: agent_example SHARE_DIR [FIRST_PORT]\n");
    return 2;
  }
  // Must exist while the agent runs, or Qt delivers it no socket event; exec() is not needed.
  QCoreApplication app(argc, argv);
  try {
    tovrin::TClientAgentOptions options;
    options.ShareDir = QString::fromLocal8Bit(argv[1]);
    if (argc > 2) options.FirstPort = std::atoi(argv[2]);
    options.Description.SetExeLocation(QCoreApplication::applicationFilePath());
    tovrin::TClientAgent agent(options);
    // The callbacks run on the agent's thread: they only tell the main thread.
    std::atomic<bool> restart = false, shutDown = false;
    agent.SetOnRestart([&](const tovrin::TAgentCommand&) { restart = true; });
    agent.SetOnShutDown([&](const tovrin::TAgentCommand&) { shutDown = true; });
    if (!agent.Start()) {
      std::fprintf(stderr, "agent_example: %s\n", qPrintable(agent.ErrorText()));
      return 1;
    }
    int done = 0;
    double result = 0;
    while (!shutDown) {
      if (restart.exchange(false)) {
        std::printf("restart after %d jobs\n", done);
        std::fflush(stdout);
        done = 0;
      }
      agent.UpdateDescription([done](tovrin::TClientInfo& info) {
        info.SetCurrentJob(QStringLiteral("Job %1").arg(done + 1));
        info.SetNrJobsDone(done);
      });
      result = Job();
      ++done;
    }
    std::printf("shut down after %d jobs, the last gave %.9f\n", done, result);
  } catch (const tovrin::Exception& e) {
    std::fprintf(stderr, "agent_example: %s\n", qPrintable(e.Message()));
    return 1;
  }
  return 0;
}
