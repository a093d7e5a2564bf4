/*
 * Checks that values written through one key object can be read through another, and that unusable
 * paths and values are refused. Each test creates its sandbox before it opens a key, and the
 * settings file then appears below the sandbox's config folder.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "platform/Exceptions.h"
#include "platform/RegistryKey.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

const QString kKey = QStringLiteral("\\Software\\quelb\\Tarvo_V2\\ServerSettings");

TEST(RegistryKey, ValuesSurviveReopeningAndLandInTheUsersConfigFolder) {
  TestSandbox sandbox;
  {
    // The inner block destroys the writing key, so the reads below use a second object.
    TRegistryKey key;
    ASSERT_TRUE(key.OpenKey(kKey, true));
    EXPECT_FALSE(key.ValueExists("ShareDir"));
    key.WriteString("ShareDir", "/srv/queue/");
    key.WriteInteger("DefaultPort", 20010);
  }
  EXPECT_TRUE(QFile::exists(sandbox.Path("config/quelb/Tarvo_V2.conf")));
  TRegistryKey key;
  ASSERT_TRUE(key.OpenKey(kKey, false));
  EXPECT_EQ(key.ReadString("ShareDir"), "/srv/queue/");
  EXPECT_EQ(key.ReadInteger("DefaultPort"), 20010);
}

TEST(RegistryKey, AWrongTypedOrMissingValueRaisesTheRegistryError) {
  TestSandbox sandbox;
  TRegistryKey key;
  ASSERT_TRUE(key.OpenKey(kKey, true));
  // Writing any text succeeds; it is the integer read that finds no number in it.
  key.WriteString("DefaultPort", "twenty");
  EXPECT_THROW(key.ReadInteger("DefaultPort"), ERegistryException);
  EXPECT_THROW(key.ReadString("Absent"), ERegistryException);
}

TEST(RegistryKey, KeysWithoutOrganisationAndApplicationDoNotOpen) {
  TestSandbox sandbox;
  TRegistryKey key;
  EXPECT_FALSE(key.OpenKey("\\Software\\quelb", true));
  // The path is complete but its group does not exist yet, so the result depends on canCreate
  // alone, as the next line shows.
  EXPECT_FALSE(key.OpenKey("\\Software\\quelb\\Halvex\\Settings\\TovrinForm", false));
  EXPECT_TRUE(key.OpenKey("\\Software\\quelb\\Halvex\\Settings\\TovrinForm", true));
}

}  // namespace
