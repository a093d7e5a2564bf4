#include "app/Translations.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLocale>
#include <QTranslator>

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
