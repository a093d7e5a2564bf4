/*
 * Drives TAnswerCheck with datagrams made by the message writer and the signer, under a clock the
 * test sets. A test makes the check with Make(), announces a request with RequestSent(), builds
 * the client's answer with Answer() and passes it to Check(), then compares verdict, take flag and
 * note. The order matters, as an answer to a request that was not announced is refused. What one
 * check object pins reaches the next only through the file in the fixture's temporary directory,
 * which is how a restart of the console is played.
 */
#include "roster/AnswerCheck.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "cluster/ClientInfo.h"
#include "net/Protocol.h"
#include "net/ServerUDPMessage.h"
#include "net/Signing_testutil.h"
#include "platform/MemoryStream.h"
#include "tests/common/TestFiles.h"

using namespace tovrin;

namespace {

// Stamps and this machine's clock both stand here unless a test says otherwise, so a stamp of kNow
// + 1500 reads as a skew of 1500 ms.
constexpr int64_t kNow = 1798000000000;
const TClientAddress kClient{QStringLiteral("10.0.0.5"), 21000};
const QStringList kConsole = {QStringLiteral("10.0.0.1")};
constexpr int32_t kConsolePort = 20000;

// The sizes differ once the answer is signed: PayloadSize stays that of the written client info,
// ContentsSize also counts what signing added. ReplyID is kept beside the bytes because Check()
// takes it as an argument of its own.
struct TAnswer {
  QByteArray Datagram;
  int32_t ContentsSize = 0;
  int32_t PayloadSize = 0;
  int32_t ReplyID = 0;
};

// kClient's answer to request AReplyID, signed by AKey (unsigned when null) for the console.
TAnswer Answer(int32_t AReplyID, const TSecretKey* AKey, int64_t ATime = kNow,
               int32_t ADestPort = kConsolePort) {
  TUDPMessage msg;
  msg.SetMsgType(umtInfo);
  msg.SetMsgParam(protocol::kClientInfo);
  msg.SetSenderIP(kClient.IP);
  msg.SetSenderPort(kClient.Port);
  msg.SetReplyID(AReplyID);
  TClientInfo info;
  info.SetIPAddress(kClient.IP);
  info.SetIPPort(kClient.Port);
  info.WriteToStream(msg.MsgContents());
  TAnswer answer;
  answer.PayloadSize = answer.ContentsSize = static_cast<int32_t>(msg.MsgContents().Size());
  answer.ReplyID = AReplyID;
  TMemoryStream stream;
  msg.WriteToStream(stream);
  answer.Datagram = QByteArray(reinterpret_cast<const char*>(stream.Memory()),
                               static_cast<qsizetype>(stream.Size()));
  if (AKey) {
    // Signing changes the datagram in place, so its growth is measured here and added to the
    // contents; an unsigned answer leaves both sizes equal.
    const qsizetype before = answer.Datagram.size();
    SignDatagram(answer.Datagram, answer.ContentsSize, TSignDomain::Answer, *AKey, kConsole[0],
                 ADestPort, ATime);
    answer.ContentsSize += static_cast<int32_t>(answer.Datagram.size() - before);
  }
  return answer;
}

class AnswerCheckTest : public ::testing::Test {
 protected:
  // AClock, when given, is this machine's clock, read at each check.
  TAnswerCheck Make(bool requireSigned = false, size_t maxNonces = 100000,
                    const int64_t* AClock = nullptr) {
    TAnswerCheckOptions options;
    options.MaxNoncesPerKey = maxNonces;
    options.RequireSignedAnswers = requireSigned;
    // The lambda holds the pointer, not the time: a test that changes its variable moves the clock
    // of a check already made, and the variable must outlive that check.
    options.Clock = [AClock] { return AClock ? *AClock : kNow; };
    options.KnownClientsPath = Path;
    return TAnswerCheck(options);
  }
  static TAnswerResult Check(TAnswerCheck& check, const TAnswer& answer,
                             const QString& source = kClient.IP) {
    return check.Check(kClient, source, answer.ReplyID, answer.Datagram, answer.ContentsSize,
                       answer.PayloadSize, kConsole, kConsolePort);
  }

  // Declared before Path, whose initializer asks it for a file name; members are initialized in
  // this order.
  QTemporaryDir Dir;
  QString Path = Dir.filePath(QStringLiteral("known_clients"));
};

TEST_F(AnswerCheckTest, PinsOnFirstSightAndKeepsAVerifiedClientFromUnsignedAnswers) {
  TAnswerCheck check = Make();
  const auto key = TestKey(1);
  // Unsigned answers of a client that never signed are taken, unverified.
  check.RequestSent(kClient, 1);
  TAnswerResult r = Check(check, Answer(1, nullptr));
  EXPECT_EQ(r.Verdict, TAnswerVerdict::Unsigned);
  EXPECT_TRUE(r.Take);
  EXPECT_FALSE(check.Verified(kClient));

  check.RequestSent(kClient, 2);
  r = Check(check, Answer(2, key.get()));
  EXPECT_EQ(r.Verdict, TAnswerVerdict::Verified);
  EXPECT_TRUE(r.Take);
  EXPECT_TRUE(r.Note.contains(QStringLiteral("pinned on first sight")));
  EXPECT_TRUE(check.Verified(kClient));
  // The check object still lives, so the pin is on disk as soon as Check() returns, not when the
  // object goes.
  EXPECT_TRUE(ReadFile(Path).startsWith("10.0.0.5:21000 ed25519 "));

  check.RequestSent(kClient, 3);
  r = Check(check, Answer(3, nullptr));
  EXPECT_EQ(r.Verdict, TAnswerVerdict::Unsigned);
  EXPECT_FALSE(r.Take);
  EXPECT_TRUE(check.Verified(kClient));

  check.RequestSent(kClient, 4);
  r = Check(check, Answer(4, key.get()));
  EXPECT_EQ(r.Verdict, TAnswerVerdict::Verified);
  EXPECT_TRUE(r.Note.isEmpty());
}

TEST_F(AnswerCheckTest, AChangedKeyWarnsAndLeavesTheClientUnverified) {
  {
    // Destroyed at the end of the block, so only the file can tell the next object of the key.
    TAnswerCheck first = Make();
    first.RequestSent(kClient, 1);
    ASSERT_EQ(Check(first, Answer(1, TestKey(1).get())).Verdict, TAnswerVerdict::Verified);
  }
  // A later run of the console, the pin read back.
  TAnswerCheck check = Make();
  check.RequestSent(kClient, 2);
  ASSERT_EQ(Check(check, Answer(2, TestKey(1).get())).Verdict, TAnswerVerdict::Verified);
  check.RequestSent(kClient, 3);
  const TAnswerResult r = Check(check, Answer(3, TestKey(2).get()));
  EXPECT_EQ(r.Verdict, TAnswerVerdict::KeyChanged);
  EXPECT_FALSE(r.Take);  // the verified row is not overwritten by an impostor
  EXPECT_TRUE(r.Note.startsWith(QStringLiteral("WARNING")));
  // The answer to request 2 had verified the client; one answer with another key is enough to
  // withdraw that.
  EXPECT_FALSE(check.Verified(kClient));
  // The pin stays.
  check.RequestSent(kClient, 4);
  EXPECT_EQ(Check(check, Answer(4, TestKey(1).get())).Verdict, TAnswerVerdict::Verified);
}

TEST_F(AnswerCheckTest, AVerifiedAnswerTellsItsKeyAndHowFarTheClientsClockIsOff) {
  TAnswerCheck check = Make();
  check.RequestSent(kClient, 1);
  // The skew is the stamp minus this clock: kNow + 1500 gives 1500, and a client that is behind
  // gives a negative number.
  const TAnswerResult ahead = Check(check, Answer(1, TestKey(1).get(), kNow + 1500));
  ASSERT_EQ(ahead.Verdict, TAnswerVerdict::Verified);
  EXPECT_EQ(ahead.KeyID, KeyIDText(TestKey(1)->PublicKey().ID()));
  EXPECT_EQ(ahead.ClockSkewMs, std::optional<int64_t>(1500));
  check.RequestSent(kClient, 2);
  EXPECT_EQ(Check(check, Answer(2, TestKey(1).get(), kNow - 20000)).ClockSkewMs,
            std::optional<int64_t>(-20000));
  // What is not verified tells nothing of the client.
  check.RequestSent(kClient, 3);
  const TAnswerResult impostor = Check(check, Answer(3, TestKey(2).get(), kNow + 700));
  EXPECT_EQ(impostor.Verdict, TAnswerVerdict::KeyChanged);
  EXPECT_TRUE(impostor.KeyID.isEmpty());
  EXPECT_FALSE(impostor.ClockSkewMs);
}

TEST_F(AnswerCheckTest, RefusesRecordedForgedAndMisdirectedAnswers) {
  TAnswerCheck check = Make();
  const auto key = TestKey(1);
  check.RequestSent(kClient, 7);
  const TAnswer good = Answer(7, key.get());
  ASSERT_EQ(Check(check, good).Verdict, TAnswerVerdict::Verified);
  TAnswer forged = Answer(7, key.get());
  // One bit is flipped after signing, so the size still fits and only the content no longer
  // matches the signature.
  forged.Datagram[40] = static_cast<char>(forged.Datagram[40] ^ 1);
  struct Case {
    const char* what;
    TAnswer answer;
    const char* note;
  };
  // Only request 7 was announced, and its answer was already taken once. Each row breaks one
  // thing: 172800000 ms are the 172800.0 s of the note, and port 20001 is signed where the check
  // expects 20000.
  const Case cases[] = {
      {"played back", good, "replayed"},
      {"to a request never sent", Answer(99, key.get()), "no request 99 of ours"},
      {"stamped two days ago", Answer(7, key.get(), kNow - 172800000),
       "stale, its stamp 172800.0 s behind this clock"},
      {"for another console", Answer(7, key.get(), kNow, kConsolePort + 1), "wrong destination"},
      {"a changed byte", forged, "bad signature"},
  };
  for (const Case& c : cases) {
    const TAnswerResult r = Check(check, c.answer);
    EXPECT_EQ(r.Verdict, TAnswerVerdict::Refused) << c.what;
    EXPECT_FALSE(r.Take) << c.what;
    EXPECT_TRUE(r.Note.contains(QLatin1String(c.note))) << c.what << ": " << r.Note.toStdString();
  }
  EXPECT_TRUE(check.Verified(kClient));
}

TEST_F(AnswerCheckTest, AClientsClockOffTheWindowIsTakenByItsRequestAndNonceOnly) {
  int64_t now = kNow;
  TAnswerCheck check = Make(false, 100000, &now);
  const auto key = TestKey(1);
  check.RequestSent(kClient, 1);
  // 90 s lie outside the window, yet the answer is taken because it is the first to an announced
  // request; the skew is still reported, with a warning.
  const TAnswer ahead = Answer(1, key.get(), kNow + 90000);
  const TAnswerResult first = Check(check, ahead);
  EXPECT_EQ(first.Verdict, TAnswerVerdict::Verified);
  EXPECT_TRUE(first.Take);
  EXPECT_EQ(first.ClockSkewMs, std::optional<int64_t>(90000));
  EXPECT_TRUE(first.ClockWarning.startsWith(QStringLiteral("its clock is 90 s ahead of this one")))
      << first.ClockWarning.toStdString();
  check.RequestSent(kClient, 2);
  const TAnswerResult behind = Check(check, Answer(2, key.get(), kNow - 90000));
  EXPECT_EQ(behind.Verdict, TAnswerVerdict::Verified);
  EXPECT_EQ(behind.ClockSkewMs, std::optional<int64_t>(-90000));
  EXPECT_TRUE(behind.ClockWarning.isEmpty());  // once per client
  check.RequestSent(kClient, 3);
  const TAnswer inWindow = Answer(3, key.get(), kNow);
  ASSERT_EQ(Check(check, inWindow).Verdict, TAnswerVerdict::Verified);

  TAnswer forged = Answer(2, key.get(), kNow + 90000);
  forged.Datagram[40] = static_cast<char>(forged.Datagram[40] ^ 1);
  struct Case {
    const char* what;
    TAnswer answer;
    int64_t at;  // this machine's clock then; the cases go forward in time
    const char* note;
  };
  // The distance between stamp and clock puts a row on one side of the window: 90000 - 40000
  // leaves 50 s, inside; 70000 - 0 makes 70 s, outside. A recording is refused as replayed either
  // way.
  const Case cases[] = {
      {"a changed byte", forged, kNow, "bad signature"},
      {"played back", ahead, kNow, "replayed"},
      {"played back once its stamp lies within the window", ahead, kNow + 40000, "replayed"},
      {"an answer of the window played back once its stamp lies outside", inWindow, kNow + 70000,
       "replayed"},
  };
  for (const Case& c : cases) {
    now = c.at;
    const TAnswerResult r = Check(check, c.answer);
    EXPECT_EQ(r.Verdict, TAnswerVerdict::Refused) << c.what;
    EXPECT_FALSE(r.Take) << c.what;
    EXPECT_TRUE(r.Note.contains(QLatin1String(c.note))) << c.what << ": " << r.Note.toStdString();
  }
  // Once the request is no longer one of the last few, nothing answers it.
  for (int32_t id = 10; id < 18; ++id) check.RequestSent(kClient, id);
  // The clock still stands at kNow + 70000 from the last row, so this fresh answer is again 90 s
  // ahead and fails for its request alone.
  EXPECT_TRUE(Check(check, Answer(1, key.get(), now + 90000))
                  .Note.contains(QStringLiteral("no request 1 of ours")));
  EXPECT_TRUE(check.Verified(kClient));
}

TEST_F(AnswerCheckTest, RequiredSignaturesIgnoreUnsignedAnswersAltogether) {
  TAnswerCheck check = Make(true);
  check.RequestSent(kClient, 1);
  // No key is pinned yet; without the option this same answer would be taken, as in the first
  // test.
  const TAnswerResult r = Check(check, Answer(1, nullptr));
  EXPECT_FALSE(r.Take);
  EXPECT_EQ(r.Note, QStringLiteral("unsigned answer ignored"));
  check.RequestSent(kClient, 2);
  EXPECT_TRUE(Check(check, Answer(2, TestKey(1).get())).Take);
}

TEST_F(AnswerCheckTest, AnswersSignedByOtherKeysCannotFlushTheClientsNonces) {
  // The bound is three nonces per key, so the loops below, with ten and five answers, both run
  // past it.
  TAnswerCheck check = Make(false, 3);
  const auto client = TestKey(1);
  check.RequestSent(kClient, 7);
  const TAnswer recorded = Answer(7, client.get());
  ASSERT_EQ(Check(check, recorded).Verdict, TAnswerVerdict::Verified);
  // A forger's own key, declaring the client's address, answering requests of ours.
  const auto forger = TestKey(2);
  for (int32_t id = 100; id < 110; ++id) {
    check.RequestSent(kClient, id);
    EXPECT_EQ(Check(check, Answer(id, forger.get(), kNow + id)).Verdict,
              TAnswerVerdict::KeyChanged);
  }
  // Announced again because the ten requests since may have displaced it; the refusal would then
  // name the request and not the replay.
  check.RequestSent(kClient, 7);
  EXPECT_EQ(Check(check, recorded).Note,
            QStringLiteral("answer refused: replayed, key ") + KeyIDText(client->PublicKey().ID()));
  // The client's own answers past the bound let the recorded one go, but it stays stale.
  for (int32_t id = 200; id < 205; ++id) {
    check.RequestSent(kClient, id);
    ASSERT_EQ(Check(check, Answer(id, client.get(), kNow + id)).Verdict, TAnswerVerdict::Verified);
  }
  // The clock has not moved and the recorded stamp is kNow, so its age against the clock is 0;
  // what makes it stale is the run of newer answers past the bound, not the window.
  check.RequestSent(kClient, 7);
  EXPECT_TRUE(Check(check, recorded).Note.startsWith(QStringLiteral("answer refused: stale")));
}

TEST_F(AnswerCheckTest, OnlyAnAnswerFromTheDeclaredAddressPinsAKey) {
  TAnswerCheck check = Make();
  check.RequestSent(kClient, 1);
  const TAnswerResult planted =
      Check(check, Answer(1, TestKey(2).get()), QStringLiteral("10.0.0.66"));
  // A good signature from the wrong source is treated as none: the verdict is Unsigned, and no
  // file is written.
  EXPECT_EQ(planted.Verdict, TAnswerVerdict::Unsigned);
  EXPECT_EQ(planted.Note, QStringLiteral("key %1 not pinned: the answer came from 10.0.0.66")
                              .arg(KeyIDText(TestKey(2)->PublicKey().ID())));
  EXPECT_FALSE(check.Verified(kClient));
  EXPECT_FALSE(QFile::exists(Path));
  check.RequestSent(kClient, 2);
  // Would be KeyChanged had the planted key been pinned.
  EXPECT_EQ(Check(check, Answer(2, TestKey(1).get())).Verdict, TAnswerVerdict::Verified);
}

TEST_F(AnswerCheckTest, APinnedClientMustSignAlsoRightAfterTheConsoleStarts) {
  {
    TAnswerCheck first = Make();
    first.RequestSent(kClient, 1);
    ASSERT_EQ(Check(first, Answer(1, TestKey(1).get())).Verdict, TAnswerVerdict::Verified);
  }
  // Signatures are not required here, and this object has verified nothing yet; the pin read from
  // the file is alone the reason why the unsigned answer is not taken.
  TAnswerCheck check = Make();
  check.RequestSent(kClient, 2);
  const TAnswerResult r = Check(check, Answer(2, nullptr));
  EXPECT_EQ(r.Verdict, TAnswerVerdict::Unsigned);
  EXPECT_FALSE(r.Take);
  EXPECT_EQ(r.Note, QStringLiteral("unsigned answer ignored"));
}

}  // namespace
