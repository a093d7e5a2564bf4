#pragma once
// The console's command line. It takes no arguments besides --help and --version, which are
// answered before any window system is touched, so that they work without a display.

#include <optional>

namespace tovrin {

// Answers argv (the program name first): prints the help or the version to standard
// output and returns 0, or a usage error to standard error and returns 2. nullopt when there
// is nothing to answer and the console should start.
std::optional<int> AnswerConsoleCommandLine(int argc, const char* const* argv);

}  // namespace tovrin
