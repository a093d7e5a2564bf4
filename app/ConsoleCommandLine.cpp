/*
 * Decides from the argument count and the first argument whether the console starts, and prints
 * with stdio alone, so no application object has to exist yet.
 */
#include "app/ConsoleCommandLine.h"

#include <cstdio>
#include <string_view>

namespace tovrin {

namespace {

// The help text below states this number too; change both together.
constexpr int kUsageExitCode = 2;

const char kHelp[] =
    "Usage: Tovrin [--help | --version]\n"
    "\n"
    "The console of the calculation cluster: lists the clients that left a presence file in\n"
    "the client folder of the share directory, asks each for its description every 10 seconds\n"
    "and sends the checked clients Restart or Shut_Down with a parameter text.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Show this help and exit.\n"
    "  -v, --version  Show the version and exit.\n"
    "\n"
    "Settings: ~/.config/quelb/Tarvo_V2.conf (group ServerSettings: ShareDir, DefaultPort),\n"
    "window layout in ~/.config/quelb/Halvex.conf, cores offered in Tovrin.INI.\n"
    "Exit codes: 0 closed, 1 no UDP port could be bound or start-up failed, 2 usage error.\n"
    "See Tovrin(1).\n";

}  // namespace

std::optional<int> AnswerConsoleCommandLine(int argc, const char* const* argv) {
  if (argc <= 1) return std::nullopt;
  const std::string_view first = argv[1];
  const bool help = first == "--help" || first == "-h";
  const bool version = first == "--version" || first == "-v";
  // The options count only when they stand alone; "--help extra" falls through to the usage error.
  if (argc == 2 && help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (argc == 2 && version) {
    std::printf("Tovrin %s\n", TOVRIN_VERSION);
    return 0;
  }
  // After a known option the stray argument is the next one: "--help extra" reports "extra", while
  // "--share-dir" reports itself. argv[2] exists here, because a lone known option has already
  // returned.
  const char* unexpected = help || version ? argv[2] : argv[1];
  std::fprintf(stderr,
               "Tovrin: unexpected argument '%s'; the console takes none.\n"
               "Try 'Tovrin --help'.\n",
               unexpected);
  return kUsageExitCode;
}

}  // namespace tovrin
