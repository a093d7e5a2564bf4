/*
 * Drives TReplayGuard with a clock the tests set and with commands signed by test keys. The
 * guard's clock reads FNow, so a test moves time by changing that field after the guard was built.
 * The fixture's Check records what it accepts, so the order of calls within a test matters: a
 * repeated datagram meets the nonce of the first. The last test calls Inspect and Record apart to
 * show that inspecting alone leaves nothing behind.
 */
#include "net/ReplayGuard.h"

#include <gtest/gtest.h>

#include "net/Signing_testutil.h"

using namespace tovrin;

namespace {

constexpr int64_t kStart = 1798000000000;
const QStringList kLocal = {QStringLiteral("192.168.5.9"), QStringLiteral("127.0.0.1")};

class ReplayGuardTest : public ::testing::Test {
 protected:
  // The clock captures the fixture, so the guard must not outlive it. WindowMs keeps its default
  // of 60000, on which the times in the tests rest.
  TReplayGuard Guard(size_t maxNonces = 100000) {
    TReplayGuardOptions options;
    options.MaxNoncesPerKey = maxNonces;
    options.NotBeforeMs = kStart;
    options.Clock = [this] { return FNow; };
    return TReplayGuard(options);
  }
  TSignatureVerdict Check(TReplayGuard& guard, const TTestDatagram& d,
                          TSignDomain domain = TSignDomain::Command) {
    return guard.Check(d.Bytes, d.ContentsSize, d.PayloadSize, domain, FTrusted, kLocal, 21000)
        .Verdict;
  }

  // Thirty seconds after the start is less than the window, so a stamp just before kStart lies
  // inside the window and only NotBeforeMs makes it stale.
  int64_t FNow = kStart + 30000;
  std::unique_ptr<TSecretKey> FKey = TestKey();
  // Built from a second TestKey() call, so it relies on that giving the same key as FKey each
  // time.
  std::function<bool(const TPublicKey&)> FTrusted = TrustedKeyTest({TestKey()->PublicKey()});
};

TEST_F(ReplayGuardTest, AcceptsOnceAndRefusesTheSameDatagramAgain) {
  TReplayGuard guard = Guard();
  const TTestDatagram d = SignedCommand(QStringLiteral("/q"), *FKey, FNow);
  EXPECT_EQ(Check(guard, d), TSignatureVerdict::Accepted);
  // The same bytes carry the same nonce, which the first Check recorded.
  EXPECT_EQ(Check(guard, d), TSignatureVerdict::Replayed);
  // A new signature of the same command is a new command.
  EXPECT_EQ(Check(guard, SignedCommand(QStringLiteral("/q"), *FKey, FNow)),
            TSignatureVerdict::Accepted);
}

TEST_F(ReplayGuardTest, RefusesWhatIsNotForThisClientOrNotNow) {
  struct Case {
    const char* what;
    int64_t time;
    QString destIP;
    int32_t destPort;
    TSignatureVerdict verdict;
  };
  const QString local = QStringLiteral("127.0.0.1");
  const int64_t kNow = FNow;
  // The cases at 59 s and 61 s ahead lie on either side of the 60 s window. Those for the wrong
  // port and host have a good stamp, so only the destination can refuse them.
  const Case cases[] = {
      {"five minutes old", kNow - 300000, local, 21000, TSignatureVerdict::Stale},
      {"before the client started, inside the window", kStart - 1, local, 21000,
       TSignatureVerdict::Stale},
      {"61 s ahead", kNow + 61000, local, 21000, TSignatureVerdict::Stale},
      {"59 s ahead", kNow + 59000, local, 21000, TSignatureVerdict::Accepted},
      {"at the client's start", kStart, local, 21000, TSignatureVerdict::Accepted},
      {"another port", kNow, local, 21001, TSignatureVerdict::WrongDestination},
      {"another host", kNow, QStringLiteral("10.0.0.7"), 21000,
       TSignatureVerdict::WrongDestination},
      {"second local address", kNow, QStringLiteral("192.168.5.9"), 21000,
       TSignatureVerdict::Accepted},
  };
  for (const Case& c : cases) {
    // A new guard for each case, so that no nonce or clock reading of an earlier one plays a part.
    TReplayGuard guard = Guard();
    EXPECT_EQ(
        Check(guard, SignedCommand(QStringLiteral("/q"), *FKey, c.time, c.destIP, c.destPort)),
        c.verdict)
        << c.what;
  }
}

TEST_F(ReplayGuardTest, NamesUnsignedUnknownAndBadSignatures) {
  TReplayGuard guard = Guard();
  EXPECT_EQ(Check(guard, UnsignedCommand(QStringLiteral("/q"))), TSignatureVerdict::Unsigned);
  // Key 9 is not in FTrusted, so this is refused before its signature, which is good, is looked
  // at.
  EXPECT_EQ(Check(guard, SignedCommand(QStringLiteral("/q"), *TestKey(9), FNow)),
            TSignatureVerdict::UnknownKey);
  TTestDatagram forged = SignedCommand(QStringLiteral("/q"), *FKey, FNow);
  // One flipped bit in the last byte leaves the trailer readable, so the forgery passes the key,
  // destination and time checks and fails only at the signature.
  forged.Bytes[forged.Bytes.size() - 1] = static_cast<char>(forged.Bytes.back() ^ 1);
  EXPECT_EQ(Check(guard, forged), TSignatureVerdict::BadSignature);
  // A forgery does not spend the nonce of the datagram it was made from.
  EXPECT_EQ(guard.NonceCount(), 0u);
  // Nor is a signed answer a command.
  const TTestDatagram d = SignedCommand(QStringLiteral("/q"), *FKey, FNow);
  // Inspect uses the domain only for the signature check, so a wrong one shows as a bad signature
  // and has no verdict of its own.
  EXPECT_EQ(Check(guard, d, TSignDomain::Answer), TSignatureVerdict::BadSignature);
}

TEST_F(ReplayGuardTest, KeepsNoncesOnlyAsLongAsTheWindow) {
  TReplayGuard guard = Guard();
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(Check(guard, SignedCommand(QStringLiteral("/q"), *FKey, FNow)),
              TSignatureVerdict::Accepted);
  EXPECT_EQ(guard.NonceCount(), 5u);
  // The five stamps are now 61 s old, one second outside the window.
  FNow += 61000;
  // Recording a new nonce is what makes the guard forget; without this call the count would still
  // be 5.
  EXPECT_EQ(Check(guard, SignedCommand(QStringLiteral("/q"), *FKey, FNow)),
            TSignatureVerdict::Accepted);
  EXPECT_EQ(guard.NonceCount(), 1u);
}

TEST_F(ReplayGuardTest, AClockSteppedBackDoesNotReopenForgottenNonces) {
  TReplayGuard guard = Guard();
  const TTestDatagram recorded = SignedCommand(QStringLiteral("/q"), *FKey, FNow);
  ASSERT_EQ(Check(guard, recorded), TSignatureVerdict::Accepted);
  FNow += 61000;
  ASSERT_EQ(Check(guard, SignedCommand(QStringLiteral("/q"), *FKey, FNow)),
            TSignatureVerdict::Accepted);
  ASSERT_EQ(guard.NonceCount(), 1u) << "the recorded nonce was forgotten";
  // The guard goes on using its newest reading, by which `recorded` is 61 s old although its stamp
  // equals the clock again. Its stamp is also that of the nonce let go, which alone would make it
  // stale.
  FNow -= 61000;
  EXPECT_EQ(Check(guard, recorded), TSignatureVerdict::Stale);
}

TEST_F(ReplayGuardTest, AFloodOfOneKeyNeitherReopensTheWindowNorEvictsAnotherKeysNonces) {
  // With room for three nonces, the fourth command lets go stamp +0 and the fifth stamp +1, which
  // leaves +2, +3 and +4 recorded.
  TReplayGuard guard = Guard(3);
  const auto other = TestKey(8);
  const TKeyTest both = TrustedKeyTest({FKey->PublicKey(), other->PublicKey()});
  const auto check = [&](const TTestDatagram& d) {
    return guard
        .Check(d.Bytes, d.ContentsSize, d.PayloadSize, TSignDomain::Command, both, kLocal, 21000)
        .Verdict;
  };
  const TTestDatagram otherRecorded = SignedCommand(QStringLiteral("/q"), *other, FNow - 5000);
  ASSERT_EQ(check(otherRecorded), TSignatureVerdict::Accepted);
  std::vector<TTestDatagram> sent;
  for (int i = 0; i < 5; ++i) {
    // Each stamp is 1 ms above the last and so above the newest one let go; with equal stamps the
    // fifth would be stale.
    sent.push_back(SignedCommand(QStringLiteral("/q"), *FKey, FNow - 5000 + i));
    ASSERT_EQ(check(sent.back()), TSignatureVerdict::Accepted) << i;
  }
  // The two oldest were let go: they and any stamp up to the newer of them are stale.
  EXPECT_EQ(check(sent[0]), TSignatureVerdict::Stale);
  EXPECT_EQ(check(sent[1]), TSignatureVerdict::Stale);
  // A fresh nonce does not help: its stamp equals the newest one let go.
  EXPECT_EQ(check(SignedCommand(QStringLiteral("/q"), *FKey, FNow - 5000 + 1)),
            TSignatureVerdict::Stale);
  EXPECT_EQ(check(sent[4]), TSignatureVerdict::Replayed);
  // One above that mark, a new nonce is accepted even though sent[2] has the same stamp.
  EXPECT_EQ(check(SignedCommand(QStringLiteral("/q"), *FKey, FNow - 5000 + 2)),
            TSignatureVerdict::Accepted);
  // The limit is per key, so the other key's single nonce outlasted the flood.
  EXPECT_EQ(check(otherRecorded), TSignatureVerdict::Replayed);
}

TEST_F(ReplayGuardTest, InspectingRecordsNothingAndRefusesCheaplyBeforeVerifying) {
  TReplayGuard guard = Guard();
  const TTestDatagram d = SignedCommand(QStringLiteral("/q"), *FKey, FNow);
  int verifications = 0;
  // Grants the first signature check and refuses later ones, counting each time it is asked.
  const auto count = [&] { return ++verifications <= 1; };
  const auto inspect = [&](const TTestDatagram& x) {
    return guard
        .Inspect(x.Bytes, x.ContentsSize, x.PayloadSize, TSignDomain::Command, FTrusted, kLocal,
                 21000, count)
        .Verdict;
  };
  EXPECT_EQ(inspect(d), TSignatureVerdict::Accepted);
  // The replay check comes before the limit, so OverLimit rather than Replayed also shows that the
  // first inspection recorded nothing.
  EXPECT_EQ(inspect(d), TSignatureVerdict::OverLimit);
  EXPECT_EQ(guard.NonceCount(), 0u);
  // Another key, another destination or a stale stamp is refused without asking for a check.
  for (const TTestDatagram& cheap :
       {SignedCommand(QStringLiteral("/q"), *TestKey(9), FNow),
        SignedCommand(QStringLiteral("/q"), *FKey, FNow, QStringLiteral("127.0.0.1"), 21001),
        SignedCommand(QStringLiteral("/q"), *FKey, FNow - 300000)})
    EXPECT_NE(inspect(cheap), TSignatureVerdict::OverLimit);
  // Still the two requests from inspecting `d`: the three cheap refusals never reached the
  // callback.
  EXPECT_EQ(verifications, 2);
  verifications = 0;
  // The result is a temporary that lives until this statement ends, long enough for Record to take
  // the nonce from its Signer.
  guard.Record(*guard
                    .Inspect(d.Bytes, d.ContentsSize, d.PayloadSize, TSignDomain::Command, FTrusted,
                             kLocal, 21000)
                    .Signer);
  EXPECT_EQ(Check(guard, d), TSignatureVerdict::Replayed);
}

}  // namespace
