// Shared main of the test binaries: an application object on the offscreen platform (window
// tests need QApplication, the others a QCoreApplication), and a sandbox for the whole run so
// that even a test that forgets its own never touches the real user's files.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

#ifdef TOVRIN_TEST_GUI
#include <QApplication>
#endif

#include "tests/common/TestSandbox.h"

using namespace tovrin;

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  TestSandbox sandbox;
#ifdef TOVRIN_TEST_GUI
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
#else
  QCoreApplication app(argc, argv);
#endif
  return RUN_ALL_TESTS();
}
