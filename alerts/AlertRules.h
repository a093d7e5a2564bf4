#pragma once
// The alert rules of alerts.conf: an INI file whose every section but [Settings] is a rule.
//
//   [Settings]
//   ResolveDroppedAfterHours = 24   a dropped client's alert resolves by itself after this
//   HookTimeoutSeconds = 10         a hook still running then is killed
//   HookRate = 10                   hooks started at most per minute; more are skipped and logged
//
//   [NAME]                          the rule's name, as notices, logs and hooks show it
//   condition = not_responding | dropped | stalled | key_changed | joined
//             | queue_length > K | clock_skew > SECONDS
//   ticks = N        level conditions (not_responding, queue_length, clock_skew): ticks in a row
//                    that it must hold before it fires (1)
//   minutes = M      stalled: minutes without progress of the current job (15)
//   where = EXPR     only the clients a --where expression selects (roster/ClientWhere.h)
//   name = GLOB      only the clients whose name matches (support/ShellGlob.h)
//   notify = BOOL    desktop notification (true)
//   log = BOOL       log line (true)
//   hook = PATH      an absolute program path, run directly (never through a shell)
//   enabled = BOOL   (true)
//
// A rule that cannot be read (unknown condition or key, a bad number or expression, a relative
// hook) is left out and named in Problems with its file and line; the others stay in force.
// Lines: "; " and "# " begin comments, keys are case-insensitive, values are trimmed.
//
// The shipped defaults (packaging/alerts.conf, built into the program as DefaultAlertRules):
// dropped, key_changed, stalled for 15 minutes, and not_responding, off.

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "roster/WhereExpression.h"

namespace tovrin {

enum class TAlertCondition {
  NotResponding,
  Dropped,
  Stalled,
  QueueLength,
  KeyChanged,
  ClockSkew,
  Joined
};

// "not_responding", "dropped", ...: as alerts.conf, hooks and the API name them.
QString ConditionName(TAlertCondition ACondition);

struct TAlertRule {
  QString Name;
  TAlertCondition Condition = TAlertCondition::Dropped;
  int32_t Ticks = 1;
  int32_t Minutes = 15;
  double Threshold = 0;  // queue_length: jobs; clock_skew: seconds
  std::optional<TWhereExpression> Where;
  std::optional<QRegularExpression> NamePattern;
  bool Notify = true;
  bool Log = true;
  QString Hook;  // empty: none
  bool Enabled = true;
};

struct TAlertSettings {
  double ResolveDroppedAfterHours = 24;
  int32_t HookTimeoutSeconds = 10;
  int32_t HookRate = 10;
};

struct TAlertRuleSet {
  std::vector<TAlertRule> Rules;  // in the order of the file; disabled ones included
  TAlertSettings Settings;
  QStringList Problems;  // "FILE:LINE: what", one per rule or setting left out
};

// Reads one file's text over ABase: its settings and rules replace those of ABase of the same
// name, its new rules come after ABase's. AFileName only names it in Problems.
TAlertRuleSet ParseAlertRules(const QByteArray& AText, const QString& AFileName,
                              TAlertRuleSet ABase = {});

// The rules the shipped alerts.conf holds.
QByteArray DefaultAlertRules();

// The system's file (SystemDirectories().ConfigDir + "alerts.conf", else the defaults), then the
// user's ($XDG_CONFIG_HOME/tovrin/alerts.conf), whose rules and settings replace the system's of
// the same name. A file that exists but cannot be read is named in Problems.
TAlertRuleSet LoadAlertRules();

}  // namespace tovrin
