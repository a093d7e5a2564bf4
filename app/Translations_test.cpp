#include "app/Translations.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTranslator>

using namespace tovrin;

namespace {

TEST(Translations, ThePickersSpeakChinese) {
  ASSERT_TRUE(InstallToolkitTranslations(*qApp)) << "qtbase_zh_CN is not installed";
  EXPECT_NE(QFileDialog::tr("Directory:"), QStringLiteral("Directory:"));
  EXPECT_NE(QFileDialog::tr("&Choose"), QStringLiteral("&Choose"));
  // The other tests see the toolkit's own texts again.
  for (QTranslator* translator : qApp->findChildren<QTranslator*>()) delete translator;
  EXPECT_EQ(QFileDialog::tr("Directory:"), QStringLiteral("Directory:"));
}

}  // namespace
