#include "app/Translations.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QTranslator>

#include "app/LogFeed.h"
#include "app/ServerManagerForm.h"

using namespace tovrin;

namespace {

TEST(Translations, ThePickersSpeakChinese) {
  ASSERT_TRUE(InstallToolkitTranslations(*qApp)) << "qtbase_zh_CN is not installed";
  EXPECT_NE(QFileDialog::tr("Directory:"), QStringLiteral("Directory:"));
  EXPECT_NE(QFileDialog::tr("&Choose"), QStringLiteral("&Choose"));
  // The file dialogs' columns: their captions, and sizes and dates in the window's language.
  EXPECT_NE(QFileSystemModel::tr("Date Modified"), QStringLiteral("Date Modified"));
  EXPECT_EQ(QLocale().language(), QLocale::Chinese);
  EXPECT_NE(QLocale().toString(QDate(2027, 1, 2), QLocale::LongFormat),
            QLocale::c().toString(QDate(2027, 1, 2), QLocale::LongFormat));
  // The other tests see the toolkit's own texts again.
  for (QTranslator* translator : qApp->findChildren<QTranslator*>()) delete translator;
  EXPECT_EQ(QFileDialog::tr("Directory:"), QStringLiteral("Directory:"));
  QLocale::setDefault(QLocale::c());
}

}  // namespace

namespace {

// Every line kind of the log, written with the window's catalogue loaded.
QStringList FeedLinesInChinese() {
  QStringList lines;
  TLogFeed feed([&lines](const QString& line, TLogKind) { lines << line; },
                {[] { return int64_t(0); }, [] { return QTime(10, 42, 7); }});
  // Client data without letters, so that a word left in English stands out.
  TClientInfo info;
  info.SetName(QStringLiteral("n1"));
  info.SetIPAddress(QStringLiteral("10.0.0.5"));
  info.SetIPPort(21000);
  info.SetOSVersion(QStringLiteral("x 12"));
  info.SetExeLocation(QStringLiteral("/x"));
  TClientInfo before = info;
  before.SetNrCores(2);
  const auto event = [&](TRosterEvent::TKind kind) {
    TRosterEvent e;
    e.Kind = kind;
    e.Client = &info;
    e.Previous = &before;
    e.Reason = drNoAnswer;
    return e;
  };
  for (const auto kind : {TRosterEvent::reJoined, TRosterEvent::reChanged,
                          TRosterEvent::reNotResponding, TRosterEvent::reResponding})
    feed.Add(event(kind));
  for (int i = 0; i < TLogFeed::kDropsNamed + 1; ++i) feed.Add(event(TRosterEvent::reDropped));
  feed.Flush();
  feed.Add(event(TRosterEvent::reDropped));
  feed.Flush();
  TSentCommand command{QStringLiteral("R"),
                       QString(TLogFeed::kParamShown + 1, QLatin1Char('1')),
                       {{QStringLiteral("10.0.0.5"), 21000}, {QStringLiteral("10.0.0.6"), 21001}},
                       {QStringLiteral("n1"), QString()},
                       {true, false},
                       {true, false},
                       true};
  TRosterEvent sent;
  sent.Kind = TRosterEvent::reCommandSent;
  sent.Command = &command;
  feed.Add(sent);
  return lines;
}

TEST(Translations, TheWindowsOwnLinesAreChineseAndTheConnectionsStayAsTheyAre) {
  ASSERT_TRUE(InstallWindowTranslations(*qApp))
      << "no catalogue in " << kWindowCatalogueFolder << " beside the test";
  const QStringList lines = FeedLinesInChinese();
  ASSERT_EQ(lines.size(), 7) << lines.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("10:42:07 发现客户端: n1 (10.0.0.5:21000), ")))
      << lines[0].toStdString();
  // Words of two letters and more that are left in English: only the protocol's and units.
  const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
  const QSet<QString> allowed = {QStringLiteral("MHz"), QStringLiteral("UDP")};
  for (const QString& line : lines)
    for (const QRegularExpressionMatch& match : word.globalMatch(line))
      EXPECT_TRUE(allowed.contains(match.captured())) << line.toStdString();

  // The connection's own lines are its words, whatever the window's language.
  QStringList connection;
  TLogFeed feed([&connection](const QString& line, TLogKind) { connection << line; },
                {[] { return int64_t(0); }, [] { return QTime(10, 42, 7); }});
  TRosterEvent warning;
  warning.Kind = TRosterEvent::reLog;
  warning.LogType = lmtNetwork;
  warning.Text = QStringLiteral("警告: 连接超上限, 多于 200 信息正在列队");
  feed.Add(warning);
  EXPECT_EQ(connection, QStringList{QStringLiteral("10:42:07 UDP: ") + warning.Text});

  // The window's classes look their texts up under their own names, namespace and all.
  EXPECT_NE(TfrmServerManager::tr("Command %1 cancelled, nothing sent"),
            QStringLiteral("Command %1 cancelled, nothing sent"));

  for (QTranslator* translator : qApp->findChildren<QTranslator*>()) delete translator;
  EXPECT_EQ(TLogFeed::tr("Client found: %1, %2, %3, %4 cores, %5"),
            QStringLiteral("Client found: %1, %2, %3, %4 cores, %5"));
}

}  // namespace
