#pragma once
// The process environment as the rest of the system sees it: variables, the user, the machine,
// the running program file and the clock.

#include <QString>
#include <QTime>

namespace tovrin {

// The variable's value, empty when it is unset.
QString EnvironmentVariable(const char* name);

// The user's configuration folder: XDG_CONFIG_HOME, else $HOME/.config. No trailing delimiter.
QString UserConfigDirectory();

// The effective user's login name and the host name; empty when the system gives none.
QString SystemUserName();
QString SystemComputerName();

// Full path of the running program file (/proc/self/exe), unless replaced by SetProgramFile.
QString ProgramFile();
// Replaces the program file path for the rest of the run (for tools and tests that stand in for
// another program).
void SetProgramFile(const QString& path);

// The current local date-time as days since 30 December 1899, the fraction the time of day. The
// zone's offset is looked up once a second per thread: a change of zone shows from the next
// second on.
double Now();
// The time of day of a date-time in days, to the millisecond.
QTime TimeOfDay(double ADateTime);
// One second and one minute as date-time differences.
constexpr double kOneSecond = 1.0 / 86400.0;
constexpr double kOneMinute = 1.0 / 1440.0;

}  // namespace tovrin
