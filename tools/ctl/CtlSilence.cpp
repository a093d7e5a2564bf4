/*
 * Parses one silence command line, picks the branch for its action word and turns the result into
 * an exit code and text on the context's two streams. The store is opened with a command record
 * beside it for add, list and remove alike, so trouble with either ends the run with kCtlSetup. A
 * branch is entered only when both the action and the number of positional arguments fit; whatever
 * falls through is a usage error. Each branch checks its options before it asks the store for
 * anything, so a line refused there changes no silence.
 */
#include "tools/ctl/CtlSilence.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "alerts/SilenceStore.h"
#include "support/PrintableText.h"
#include "tools/ctl/CtlOptions.h"

namespace tovrin {

namespace {

const QString kUsage = QStringLiteral(
    "Usage: tovrin-ctl silence add --name GLOB|--where EXPR --for DURATION [--reason TEXT]\n"
    "       tovrin-ctl silence list [--json]\n"
    "       tovrin-ctl silence remove ID\n"
    "Silences keep alerts of the clients selected from being told until they end (DURATION:\n"
    "90s, 30m, 2h, 7d). Each add and remove is written to the record of commands.\n");

// UTC at whole seconds: 1500 gives 1970-01-01T00:00:01Z, since Qt::ISODate leaves the milliseconds
// out.
QString Time(int64_t AMs) {
  return QDateTime::fromMSecsSinceEpoch(AMs, Qt::UTC).toString(Qt::ISODate);
}

// The problem and the usage text both go to Err, so Out stays empty for a script that reads it;
// --help prints the same text on Out.
int Usage(TCtlContext& AContext, const QString& AProblem) {
  AContext.Err << QStringLiteral("tovrin-ctl: %1\n").arg(AProblem) << kUsage;
  return kCtlUsage;
}

// JSON takes the stored strings unaltered, as its writer escapes control characters; the table
// passes them through PrintableText. With no silences the output is an empty array or the heading
// line alone.
void PrintList(const std::vector<TSilence>& ASilences, bool AJson, TCtlContext& AContext) {
  if (AJson) {
    QJsonArray array;
    for (const TSilence& s : ASilences)
      array.append(QJsonObject{{QStringLiteral("id"), s.Id},
                               {QStringLiteral("name"), s.NamePattern},
                               {QStringLiteral("where"), s.Where},
                               {QStringLiteral("until"), Time(s.UntilMs)},
                               {QStringLiteral("reason"), s.Reason},
                               {QStringLiteral("operator"), s.Operator}});
    AContext.Out << QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)) << '\n';
    return;
  }
  AContext.Out << QStringLiteral("ID\tUNTIL\tSELECTION\tOPERATOR\tREASON\n");
  // One arg() call with several strings fills all markers in a single pass, so a reason that holds
  // the text %1 stays as written; chained calls would fill it in.
  for (const TSilence& s : ASilences)
    AContext.Out << QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
                        .arg(PrintableText(s.Id), Time(s.UntilMs),
                             PrintableText(s.Where.isEmpty()
                                               ? QStringLiteral("name ~ ") + s.NamePattern
                                               : s.Where),
                             PrintableText(s.Operator), PrintableText(s.Reason));
}

}  // namespace

int RunCtlSilence(const QStringList& AArguments, TCtlContext& AContext) {
  QCommandLineParser parser;
  const QCommandLineOption name(QStringLiteral("name"), {}, QStringLiteral("GLOB"));
  const QCommandLineOption where(QStringLiteral("where"), {}, QStringLiteral("EXPR"));
  const QCommandLineOption duration(QStringLiteral("for"), {}, QStringLiteral("DURATION"));
  const QCommandLineOption reason(QStringLiteral("reason"), {}, QStringLiteral("TEXT"));
  const QCommandLineOption json(QStringLiteral("json"));
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  parser.addOptions({name, where, duration, reason, json, help});
  // parse() reports a failure by its return value, where process() would print and end the program
  // itself, past AContext and the exit codes.
  if (!parser.parse(AArguments)) return Usage(AContext, parser.errorText());
  if (parser.isSet(help)) {
    AContext.Out << kUsage;
    return kCtlOk;
  }
  // The parser takes the first argument for the program name, so "silence" is positional 0 and
  // mid(1) starts at the action: silence remove X gives {remove, X}, size 2. With no action,
  // value(0) is an empty string, which matches no branch.
  const QStringList positional = parser.positionalArguments().mid(1);  // after "silence"
  const QString action = positional.value(0);
  // Gives the first option set that AAllowed does not hold, or an empty string when all fit. An
  // empty AAllowed therefore refuses whatever option is set, as remove does.
  const auto only = [&](std::initializer_list<const QCommandLineOption*> AAllowed) {
    for (const QString& set : parser.optionNames())
      if (std::none_of(AAllowed.begin(), AAllowed.end(),
                       [&](const QCommandLineOption* o) { return o->names().contains(set); }))
        return set;
    return QString();
  };

  try {
    // Declared before the store, which is given its address, so it is destroyed after it.
    TCommandRecord record(DefaultAuditPath(),
                          TAuditOrigin::CurrentProcess(QStringLiteral("tovrin-ctl")));
    TSilenceStore store(DefaultSilencePath(), &record);
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    if (action == QLatin1String("add") && positional.size() == 1) {
      if (const QString extra = only({&name, &where, &duration, &reason}); !extra.isEmpty())
        return Usage(AContext, QStringLiteral("--%1 does not go with silence add.").arg(extra));
      // Equal flags mean both or neither; exactly one way to select is wanted.
      if (parser.isSet(name) == parser.isSet(where))
        return Usage(AContext, QStringLiteral("silence add needs --name or --where."));
      // A missing --for leaves an empty value, which is refused here like a text that is no
      // duration.
      const std::optional<int64_t> ms = ParseDuration(parser.value(duration));
      if (!ms) return Usage(AContext, QStringLiteral("silence add needs --for DURATION."));
      try {
        const TSilence silence =
            store.Add(parser.value(name), parser.value(where), *ms, parser.value(reason), now);
        AContext.Out
            << QStringLiteral("silence %1 until %2\n").arg(silence.Id, Time(silence.UntilMs));
        return kCtlOk;
      } catch (const ESilenceError& e) {
        // Tells a bad expression from other failures by how the message begins: with --where given
        // and a message starting with "--where" the operator gets usage, and the rest goes on to
        // the outer handler.
        if (parser.isSet(where) && e.Message().startsWith(QLatin1String("--where")))
          return Usage(AContext, e.Message());
        throw;
      }
    }
    if (action == QLatin1String("list") && positional.size() == 1) {
      if (const QString extra = only({&json}); !extra.isEmpty())
        return Usage(AContext, QStringLiteral("--%1 does not go with silence list.").arg(extra));
      const std::vector<TSilence> silences = store.List(now);
      // A problem the store reports does not end the listing: it is said on Err and the silences
      // at hand are still printed, with kCtlOk.
      if (!store.Problem().isEmpty())
        AContext.Err << QStringLiteral("tovrin-ctl: %1\n").arg(store.Problem());
      PrintList(silences, parser.isSet(json), AContext);
      return kCtlOk;
    }
    if (action == QLatin1String("remove") && positional.size() == 2) {
      if (const QString extra = only({}); !extra.isEmpty())
        return Usage(AContext, QStringLiteral("--%1 does not go with silence remove.").arg(extra));
      // False covers an unknown ID and one already removed; that is kCtlNothing, as the line
      // itself was well formed.
      if (store.Remove(positional.at(1), now)) {
        AContext.Out << QStringLiteral("removed %1\n").arg(positional.at(1));
        return kCtlOk;
      }
      AContext.Err << QStringLiteral("tovrin-ctl: no silence in force has ID %1\n")
                          .arg(PrintableText(positional.at(1)));
      return kCtlNothing;
    }
  } catch (const Exception& e) {
    AContext.Err << QStringLiteral("tovrin-ctl: %1\n").arg(e.Message());
    return kCtlSetup;
  }
  return Usage(AContext, QStringLiteral("silence needs add, list or remove ID."));
}

}  // namespace tovrin
