/*
 * Turns the text of alerts.conf into a rule set in two passes: the text is first cut into sections
 * of keyed entries with their line numbers, then each section is read as settings or as a rule.
 * Faults inside a rule travel as a thrown TRuleFault up to ParseAlertRules, which records them and
 * goes on with the next section. Files are layered by passing the set built so far as the base of
 * the next parse, so the system's text must be read before the user's.
 */
#include "alerts/AlertRules.h"

#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <map>

#include "roster/ClientWhere.h"
#include "support/ProgramDirectories.h"
#include "support/ShellGlob.h"

namespace tovrin {

namespace {

// ParseCondition accepts just the conditions listed here, so a new enumerator needs an entry as
// well as a name in ConditionName.
constexpr TAlertCondition kConditions[] = {
    TAlertCondition::NotResponding, TAlertCondition::Dropped,    TAlertCondition::Stalled,
    TAlertCondition::QueueLength,   TAlertCondition::KeyChanged, TAlertCondition::ClockSkew,
    TAlertCondition::Joined};

bool HasThreshold(TAlertCondition ACondition) {
  return ACondition == TAlertCondition::QueueLength || ACondition == TAlertCondition::ClockSkew;
}

// A rule's reading fails with the line it failed at.
struct TRuleFault {
  int32_t Line;
  QString What;
};

struct TEntry {
  QString Key;  // lower case
  QString Value;
  int32_t Line;
};

struct TSection {
  QString Name;
  int32_t Line;
  std::vector<TEntry> Entries;
  std::optional<TRuleFault> Fault;  // a line inside it that is no entry
};

// Cuts the text into sections without judging keys or values. Line numbers count from 1 and
// include blank and comment lines, so they match what an editor shows; trimming also drops the
// carriage return of CRLF files. Text before the first header has no rule to blame and goes
// straight to AProblems.
std::vector<TSection> Sections(const QByteArray& AText, QStringList& AProblems,
                               const QString& AFileName) {
  std::vector<TSection> sections;
  int32_t number = 0;
  for (const QByteArray& raw : AText.split('\n')) {
    ++number;
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
      continue;
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
      sections.push_back({line.mid(1, line.size() - 2).trimmed(), number, {}, {}});
      continue;
    }
    // The first equals sign splits the line, so a value may hold more of them: where = colour ==
    // "red" gives the key where and the value colour == "red".
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (sections.empty()) {
      AProblems << QStringLiteral("%1:%2: outside any section").arg(AFileName).arg(number);
      continue;
    }
    if (equals <= 0) {
      // Kept with the section instead of reported here, so that ParseRule rejects this rule alone.
      // The first such line wins; a line starting with an equals sign counts as one, having no
      // key.
      if (!sections.back().Fault)
        sections.back().Fault = TRuleFault{number, QStringLiteral("not KEY = VALUE")};
      continue;
    }
    sections.back().Entries.push_back(
        {line.left(equals).trimmed().toLower(), line.mid(equals + 1).trimmed(), number});
  }
  return sections;
}

std::optional<bool> ParseBool(const QString& AText) {
  const QString t = AText.toLower();
  if (t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("1") ||
      t == QLatin1String("on"))
    return true;
  if (t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("0") ||
      t == QLatin1String("off"))
    return false;
  return std::nullopt;
}

// Empty when the text is no number or lies outside AMin to 1e9. The negated comparison also turns
// away NaN, for which value < AMin would be false.
std::optional<double> ParseNumber(const QString& AText, double AMin) {
  bool ok = false;
  const double value = AText.toDouble(&ok);
  if (!ok || !(value >= AMin) || value > 1e9) return std::nullopt;
  return value;
}

// Reads NAME or NAME > NUMBER. Putting spaces around the sign makes queue_length>50 split into the
// same three words as queue_length > 50, while queue_length >= 50 becomes four words and is
// refused. Condition names are matched with their case.
void ParseCondition(const QString& AText, int32_t ALine, TAlertRule& ARule) {
  const QStringList words = AText.simplified()
                                .replace(QLatin1String(">"), QLatin1String(" > "))
                                .split(QLatin1Char(' '), Qt::SkipEmptyParts);
  // An empty value gives no words; the check keeps first() from being called on an empty list, and
  // the search then ends as an unknown condition.
  const auto named = std::find_if(
      std::begin(kConditions), std::end(kConditions),
      [&](TAlertCondition c) { return !words.isEmpty() && ConditionName(c) == words.first(); });
  if (named == std::end(kConditions))
    throw TRuleFault{ALine, QStringLiteral("unknown condition '%1'").arg(AText)};
  ARule.Condition = *named;
  if (!HasThreshold(*named)) {
    if (words.size() != 1)
      throw TRuleFault{ALine, QStringLiteral("%1 takes no comparison").arg(words.first())};
    return;
  }
  const std::optional<double> threshold = words.size() == 3 && words.at(1) == QLatin1String(">")
                                              ? ParseNumber(words.at(2), 0)
                                              : std::nullopt;
  if (!threshold) throw TRuleFault{ALine, QStringLiteral("%1 needs '> NUMBER'").arg(words.first())};
  ARule.Threshold = *threshold;
}

// Builds a rule from defaults and overwrites what the entries name; a repeated key takes its last
// value. It returns a whole rule or throws, so a half-read rule never reaches the set.
TAlertRule ParseRule(const TSection& ASection) {
  if (ASection.Fault) throw *ASection.Fault;
  TAlertRule rule;
  rule.Name = ASection.Name;
  // Needed because a fresh TAlertRule already has the condition Dropped: without this flag, a
  // section lacking a condition would quietly become a rule for dropped clients.
  bool conditioned = false;
  for (const TEntry& e : ASection.Entries) {
    const auto boolean = [&] {
      const std::optional<bool> value = ParseBool(e.Value);
      if (!value) throw TRuleFault{e.Line, QStringLiteral("%1 needs true or false").arg(e.Key)};
      return *value;
    };
    const auto count = [&] {
      const std::optional<double> value = ParseNumber(e.Value, 1);
      // The floor comparison refuses fractions such as 2.5, and the upper bound keeps the cast to
      // int32_t in range.
      if (!value || *value != std::floor(*value) || *value > 1e6)
        throw TRuleFault{e.Line, QStringLiteral("%1 needs a whole number from 1").arg(e.Key)};
      return int32_t(*value);
    };
    if (e.Key == QLatin1String("condition")) {
      ParseCondition(e.Value, e.Line, rule);
      conditioned = true;
    } else if (e.Key == QLatin1String("ticks")) {
      rule.Ticks = count();
    } else if (e.Key == QLatin1String("minutes")) {
      rule.Minutes = count();
    } else if (e.Key == QLatin1String("where")) {
      // Translated because ParseAlertRules catches TRuleFault alone; this also attaches the
      // entry's line to the message.
      try {
        rule.Where = ParseClientWhere(e.Value);
      } catch (const EWhereSyntax& fault) {
        throw TRuleFault{e.Line, QStringLiteral("where: %1").arg(fault.Message())};
      }
    } else if (e.Key == QLatin1String("name")) {
      rule.NamePattern = ShellGlob(e.Value);
    } else if (e.Key == QLatin1String("notify")) {
      rule.Notify = boolean();
    } else if (e.Key == QLatin1String("log")) {
      rule.Log = boolean();
    } else if (e.Key == QLatin1String("enabled")) {
      rule.Enabled = boolean();
    } else if (e.Key == QLatin1String("hook")) {
      // The whole value is the path, spaces included, since no arguments are split off. Whether
      // the program exists is not checked here.
      if (!e.Value.startsWith(QLatin1Char('/')))
        throw TRuleFault{e.Line, QStringLiteral("hook needs an absolute program path")};
      rule.Hook = e.Value;
    } else {
      throw TRuleFault{e.Line, QStringLiteral("unknown key '%1'").arg(e.Key)};
    }
  }
  if (!conditioned) throw TRuleFault{ASection.Line, QStringLiteral("no condition")};
  return rule;
}

// Entries stand alone here, unlike in a rule: a bad one is reported and leaves the value from the
// base or the defaults, and the entries after it still apply.
void ParseSettings(const TSection& ASection, TAlertSettings& ASettings, QStringList& AProblems,
                   const QString& AFileName) {
  for (const TEntry& e : ASection.Entries) {
    const auto problem = [&](const QString& AWhat) {
      AProblems << QStringLiteral("%1:%2: %3").arg(AFileName).arg(e.Line).arg(AWhat);
    };
    if (e.Key == QLatin1String("resolvedroppedafterhours")) {
      if (const auto value = ParseNumber(e.Value, 0))
        ASettings.ResolveDroppedAfterHours = *value;
      else
        problem(QStringLiteral("ResolveDroppedAfterHours needs a number of hours"));
    } else if (e.Key == QLatin1String("hooktimeoutseconds") || e.Key == QLatin1String("hookrate")) {
      // The cap of 86400 holds for both settings and keeps the cast below within int32_t.
      const auto value = ParseNumber(e.Value, 1);
      if (!value || *value > 86400) {
        problem(QStringLiteral("%1 needs a whole number from 1").arg(e.Key));
        continue;
      }
      (e.Key == QLatin1String("hookrate") ? ASettings.HookRate : ASettings.HookTimeoutSeconds) =
          int32_t(*value);
    } else {
      problem(QStringLiteral("unknown setting '%1'").arg(e.Key));
    }
  }
}

}  // namespace

QString ConditionName(TAlertCondition ACondition) {
  switch (ACondition) {
    case TAlertCondition::NotResponding:
      return QStringLiteral("not_responding");
    case TAlertCondition::Dropped:
      return QStringLiteral("dropped");
    case TAlertCondition::Stalled:
      return QStringLiteral("stalled");
    case TAlertCondition::QueueLength:
      return QStringLiteral("queue_length");
    case TAlertCondition::KeyChanged:
      return QStringLiteral("key_changed");
    case TAlertCondition::ClockSkew:
      return QStringLiteral("clock_skew");
    case TAlertCondition::Joined:
      return QStringLiteral("joined");
  }
  return {};
}

TAlertRuleSet ParseAlertRules(const QByteArray& AText, const QString& AFileName,
                              TAlertRuleSet ABase) {
  TAlertRuleSet& set = ABase;
  // The whole text is cut before any section is read, so problems outside sections come first in
  // the list.
  for (const TSection& section : Sections(AText, set.Problems, AFileName)) {
    if (section.Name.compare(QLatin1String("Settings"), Qt::CaseInsensitive) == 0) {
      ParseSettings(section, set.Settings, set.Problems, AFileName);
      continue;
    }
    // Rule names match exactly, case included, although Settings is found in any case. The search
    // covers rules read earlier from this same text too, so a repeated section replaces its
    // predecessor.
    const auto same = std::find_if(set.Rules.begin(), set.Rules.end(),
                                   [&](const TAlertRule& r) { return r.Name == section.Name; });
    try {
      TAlertRule rule = ParseRule(section);
      // Replacing in place keeps the rule's position, and nothing of the old rule is merged in:
      // keys missing from the new section return to their defaults. Had ParseRule thrown, this
      // line would not be reached and the old rule would stay in force.
      if (same != set.Rules.end())
        *same = std::move(rule);
      else
        set.Rules.push_back(std::move(rule));
    } catch (const TRuleFault& fault) {
      set.Problems << QStringLiteral("%1:%2: rule [%3] ignored: %4")
                          .arg(AFileName)
                          .arg(fault.Line)
                          .arg(section.Name, fault.What);
    }
  }
  return set;
}

// A system file that opens takes the place of the defaults even if it holds no rules. One that is
// absent or cannot be opened leads to the defaults, with a failure to open kept in Problems
// through the later parses.
TAlertRuleSet LoadAlertRules() {
  TAlertRuleSet set;
  const auto read = [&set](const QString& APath) -> std::optional<QByteArray> {
    QFile file(APath);
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
      set.Problems << QStringLiteral("%1: %2").arg(APath, file.errorString());
      return std::nullopt;
    }
    // Bounds the read at 1 MiB, 1 << 20 bytes, whatever the file's size.
    return file.read(1 << 20);
  };
  const QString systemDir = SystemDirectories().ConfigDir;
  const QString systemFile = systemDir + QStringLiteral("alerts.conf");
  // Without a configuration folder the path would be a bare alerts.conf, looked up in the working
  // directory, so no read is tried.
  const std::optional<QByteArray> system = systemDir.isEmpty() ? std::nullopt : read(systemFile);
  set = system ? ParseAlertRules(*system, systemFile, std::move(set))
               : ParseAlertRules(DefaultAlertRules(), QStringLiteral("(defaults)"), std::move(set));
  const QString userFile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                           QStringLiteral("/tovrin/alerts.conf");
  if (const std::optional<QByteArray> user = read(userFile))
    set = ParseAlertRules(*user, userFile, std::move(set));
  return set;
}

}  // namespace tovrin
