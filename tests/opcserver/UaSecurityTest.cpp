// The endpoint's security: key derivation, RSA and AES primitives, secure conversation chunks in every mode, and the certificate folders that trust, reject and keep the own key private.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "opcserver/ua/UaCertificates.h"
#include "opcserver/ua/UaSecureConversation.h"

namespace mrl::uasecuritytest {
namespace {

using namespace mrl::ua;

// Wall-clock seconds since the Unix epoch. Certificate validity is written and checked in this
// unit, so a steady clock would not do here.
int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TByteString Bytes(std::string_view aText) { return TByteString(aText.begin(), aText.end()); }

// One end of a connection: its private key and the certificate made for it. Both are shared
// pointers, so the same pair can be the local side of one TUaChannelKeys and, through the
// certificate, the remote side of the other.
struct TParty {
  std::shared_ptr<const TUaPrivateKey> Key;
  std::shared_ptr<const TUaCertificate> Certificate;
};

// Makes a self-contained identity with an RSA key of aBits. The certificate starts a minute in the
// past, so a check within the same second already falls inside it, and ends an hour ahead. Tests
// rely on that hour: NowSeconds() + 7200 lies outside it.
TParty MakeParty(int aBits, const std::string& aUri) {
  auto key = TUaPrivateKey::Generate(aBits);
  const TByteString der = TUaPki::MakeCertificate(*key, {aUri, "Test", {"localhost"}}, NowSeconds() - 60,
                                                  NowSeconds() + 3600);
  // The certificate is read back from its DER bytes, so each test also goes through the parser.
  return TParty{key, TUaCertificate::FromDer(der)};
}

TEST(UaSecurityPrimitives, PSha256MatchesTheKnownVectorAndKeysSplitInOrder) {
  // The published P_SHA256 vector (secret, "test label" + seed).
  const TByteString secret = {0x9b, 0xbe, 0x43, 0x6b, 0xa9, 0x40, 0xf0, 0x17,
                              0xb1, 0x76, 0x52, 0x84, 0x9a, 0x71, 0xdb, 0x35};
  // UaPSha256 takes one seed, so the label and the random bytes are joined here, label first.
  // Another order would give a different stream.
  TByteString seed = Bytes("test label");
  for (uint8_t b : {0xa0, 0xba, 0x9f, 0x93, 0x6c, 0xda, 0x31, 0x18, 0x27, 0xa6, 0xf7, 0x96, 0xff, 0xd5, 0x19, 0x8c})
    seed.push_back(b);
  const TByteString expected = {0xe3, 0xf2, 0x29, 0xba, 0x72, 0x7b, 0xe1, 0x7b, 0x8d, 0x12, 0x26,
                                0x20, 0x55, 0x7c, 0xd4, 0x53, 0xc2, 0xaa, 0xb2, 0x1d, 0x07, 0xc3,
                                0xd4, 0x95, 0x32, 0x9b, 0x52, 0xd4, 0xe6, 0x1e, 0xdb, 0x5a};
  // SHA-256 yields 32 bytes a round, so this compares the first round alone. The 80 bytes asked
  // for below need three rounds, 32 + 32 + 16, with the last one cut in half.
  EXPECT_EQ(UaPSha256(secret, seed, 32), expected);
  // Longer output continues the same stream.
  const TByteString longer = UaPSha256(secret, seed, 80);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), longer.begin()));

  // The policy must cut the same 80-byte stream without gaps: bytes 0 to 31 sign, 32 to 63
  // encrypt, and 64 to 79 are the initialization vector. Two peers that cut it differently could
  // not open each other's chunks.
  const TUaSymmetricKeys keys = TUaSecurityPolicy::Basic256Sha256().DeriveKeys(secret, seed);
  EXPECT_EQ(keys.SigningKey, TByteString(longer.begin(), longer.begin() + 32));
  EXPECT_EQ(keys.EncryptingKey, TByteString(longer.begin() + 32, longer.begin() + 64));
  // Running to the end of the 80 bytes also fixes the vector's size at 16, one AES block.
  EXPECT_EQ(keys.InitializationVector, TByteString(longer.begin() + 64, longer.end()));
}

TEST(UaSecurityPrimitives, RsaSignaturesAndOaepBlocksOnlyOpenWithTheRightKey) {
  const TParty server = MakeParty(2048, "urn:test:server");
  const TParty other = MakeParty(2048, "urn:test:other");
  const TUaSecurityPolicy& policy = TUaSecurityPolicy::Basic256Sha256();
  EXPECT_EQ(server.Certificate->ApplicationUri(), "urn:test:server");
  EXPECT_TRUE(server.Certificate->MatchesKey(*server.Key));
  EXPECT_FALSE(server.Certificate->MatchesKey(*other.Key));
  EXPECT_TRUE(server.Certificate->ValidAt(NowSeconds()));
  // Two hours ahead is past the one-hour end set in MakeParty.
  EXPECT_FALSE(server.Certificate->ValidAt(NowSeconds() + 7200));

  const TByteString data = Bytes("certificate and nonce");
  TByteString signature = policy.AsymmetricSign(*server.Key, data.data(), data.size());
  // An RSA signature is as long as the modulus: 2048 bits are 256 bytes.
  EXPECT_EQ(signature.size(), 256u);
  EXPECT_TRUE(policy.AsymmetricVerify(*server.Certificate, data.data(), data.size(), signature.data(), signature.size()));
  // The other certificate is just as valid in itself, so the refusal must come from the key and
  // not from the dates or the format.
  EXPECT_FALSE(policy.AsymmetricVerify(*other.Certificate, data.data(), data.size(), signature.data(), signature.size()));
  // One changed bit in the signature is enough to make it fail, even with the right certificate.
  signature[10] ^= 1;
  EXPECT_FALSE(policy.AsymmetricVerify(*server.Certificate, data.data(), data.size(), signature.data(), signature.size()));

  // More than one plain block (214 bytes for a 2048-bit key).
  TByteString secret(500);
  // The pattern wraps at 256, which is not a multiple of the 214-byte plain block. Blocks that
  // came back swapped or repeated would therefore differ from the original.
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<uint8_t>(i * 7);
  const TByteString encrypted = policy.AsymmetricEncrypt(*server.Certificate, secret.data(), secret.size());
  // 500 bytes split into 214 + 214 + 72, and each part grows to a full 256-byte block, 768 bytes
  // together.
  EXPECT_EQ(encrypted.size(), 3u * 256);
  EXPECT_EQ(policy.AsymmetricDecrypt(*server.Key, encrypted.data(), encrypted.size()), secret);
  // The exception is caught by hand because its status code matters as well as its type. Without
  // ADD_FAILURE a call that returns normally would pass unnoticed.
  try {
    policy.AsymmetricDecrypt(*other.Key, encrypted.data(), encrypted.size());
    ADD_FAILURE() << "decrypted with the wrong key";
  } catch (const EUaError& e) {
    EXPECT_EQ(e.Code(), status::BadSecurityChecksFailed);
  }
}

// The session handshake's pieces: each side's proof verifies only with the
// signer's certificate, and a password opens only with the nonce it was
// made for.
TEST(UaSecurityPrimitives, SessionProofsAndPasswordsBindToTheirNonce) {
  const TParty server = MakeParty(2048, "urn:test:server");
  const TParty client = MakeParty(2048, "urn:test:client");
  const TUaSecurityPolicy& policy = TUaSecurityPolicy::Basic256Sha256();
  const TByteString nonce = UaRandomBytes(32), otherNonce = UaRandomBytes(32);
  // The server signs with its own key over the client's certificate and the nonce. The three
  // checks below change one input at a time: none, then the certificate used to verify, then the
  // nonce.
  const TByteString proof = SignUaProof(policy, *server.Key, client.Certificate->Der(), nonce);
  EXPECT_TRUE(VerifyUaProof(policy, *server.Certificate, client.Certificate->Der(), nonce, proof));
  EXPECT_FALSE(VerifyUaProof(policy, *client.Certificate, client.Certificate->Der(), nonce, proof));
  EXPECT_FALSE(VerifyUaProof(policy, *server.Certificate, client.Certificate->Der(), otherNonce, proof));

  // The lengths are 0, 12 bytes outside ASCII, and 300. The last is longer than the 214 plain
  // bytes one RSA block holds, so it has to be split and joined again.
  for (const std::string password : {std::string(), std::string("\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"),
                                     std::string(300, 'p')}) {
    // The trace shows the length, which is enough to tell the three cases apart.
    SCOPED_TRACE(password.size());
    const TByteString encrypted = EncryptUaPassword(policy, *server.Certificate, password, nonce);
    EXPECT_EQ(DecryptUaPassword(policy, *server.Key, encrypted, nonce), password);
    // First the right key with a wrong nonce, then a wrong key with the right nonce. Both must end
    // in the same status, so the caller's answer does not depend on which of the two was wrong.
    for (const auto& [key, expected] : {std::pair{server.Key, otherNonce}, std::pair{client.Key, nonce}}) {
      try {
        DecryptUaPassword(policy, *key, encrypted, expected);
        ADD_FAILURE() << "opened";
      } catch (const EUaError& e) {
        EXPECT_EQ(e.Code(), status::BadIdentityTokenInvalid);
      }
    }
  }
}

// Both sides of a channel: what one encodes the other opens, through the
// chunk reader and the assembler, in every mode and for messages that fit
// one chunk exactly, need many, or are empty.
TEST(UaSecureConversationChunks, MessagesCrossInEveryModeAndSize) {
  const TParty server = MakeParty(2048, "urn:test:server");
  const TParty client = MakeParty(2048, "urn:test:client");
  const TByteString clientNonce = UaRandomBytes(32), serverNonce = UaRandomBytes(32);
  TUaConnectionLimits limits;
  // Both directions get the same limits, so whatever the encoder may send the reader has to
  // accept. The small 8192-byte buffer makes 100000 bytes need at least 13 chunks, well under the
  // limit of 200.
  limits.SendBufferSize = limits.ReceiveBufferSize = 8192;
  limits.MaxSendMessage = limits.MaxReceiveMessage = 1 << 20;
  limits.MaxSendChunks = limits.MaxReceiveChunks = 200;

  struct TMode {
    const TUaSecurityPolicy* Policy;
    TMessageSecurityMode Mode;
  };
  const TMode kModes[] = {{&TUaSecurityPolicy::None(), TMessageSecurityMode::None},
                          {&TUaSecurityPolicy::Basic256Sha256(), TMessageSecurityMode::Sign},
                          {&TUaSecurityPolicy::Basic256Sha256(), TMessageSecurityMode::SignAndEncrypt}};
  for (const TMode& mode : kModes) {
    // The two key sets mirror each other: the server sends and the client receives, so the local
    // side of one is the remote side of the other.
    TUaChannelKeys sender, receiver;
    sender.Policy = receiver.Policy = mode.Policy;
    sender.Mode = receiver.Mode = mode.Mode;
    sender.LocalKey = server.Key;
    sender.LocalCertificate = server.Certificate;
    sender.RemoteCertificate = client.Certificate;
    receiver.LocalKey = client.Key;
    receiver.LocalCertificate = client.Certificate;
    receiver.RemoteCertificate = server.Certificate;
    // Sender and receiver must hold identical symmetric keys for this direction. The server's
    // sending keys take the client's nonce as the secret and its own as the seed; exchanged nonces
    // would give the keys of the opposite direction.
    sender.Sending = receiver.Receiving = mode.Policy->DeriveKeys(clientNonce, serverNonce);

    // 8100 lies just below the 8192-byte buffer, where headers, padding and signature decide
    // whether one chunk is enough. Size 0 must still produce a chunk, since the code below reads
    // the first one and expects a finished message.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{8100}, std::size_t{100000}}) {
      SCOPED_TRACE(std::string(mode.Policy->Uri()) + " mode " + std::to_string(static_cast<int>(mode.Mode)) +
                   " size " + std::to_string(size));
      TByteString message(size);
      // Mixing in the second byte makes neighbouring runs of 256 bytes differ: index 0 gives 0 and
      // index 256 gives 1. A lost or misplaced piece then shows in the comparison.
      for (std::size_t i = 0; i < size; ++i) message[i] = static_cast<uint8_t>(i ^ (i >> 8));
      for (bool asymmetric : {false, true}) {
        if (asymmetric && size > 10000) continue;  // an OPN message is small
        uint32_t sequence = 0;
        // The encoders get channel 7 and request 3, and the symmetric one also token 1. The loop
        // below looks for these numbers again after opening.
        const auto chunks = asymmetric
                                ? EncodeUaAsymmetricChunks(sender, 7, 3, sequence, message, limits)
                                : EncodeUaSymmetricChunks(sender, "MSG", 7, 1, 3, sequence, message, limits);
        TUaChunkReader reader(limits.ReceiveBufferSize);
        TUaMessageAssembler assembler(limits.MaxReceiveMessage, limits.MaxReceiveChunks);
        TByteString whole;
        bool done = false;
        uint32_t last = 0;
        for (const TByteString& bytes : chunks) {
          EXPECT_LE(bytes.size(), limits.SendBufferSize);
          // Each chunk is fed whole, so the reader must hand out one right away. The assertion
          // stops the test here because everything after it reads that chunk.
          reader.Feed(bytes.data(), bytes.size());
          TUaChunk chunk;
          ASSERT_TRUE(reader.Next(chunk));
          TUaOpenedChunk opened;
          if (asymmetric) {
            // The prefix is readable before anything is decrypted. It has to be, because it names
            // the policy by which the rest is opened.
            const TUaAsymmetricPrefix prefix = ReadUaAsymmetricPrefix(chunk);
            EXPECT_EQ(prefix.ChannelId, 7u);
            EXPECT_EQ(prefix.Header.SecurityPolicyUri, mode.Policy->Uri());
            opened = OpenUaAsymmetricChunk(chunk, prefix, receiver);
          } else {
            EXPECT_EQ(ReadUaSymmetricPrefix(chunk).TokenId, 1u);
            opened = OpenUaSymmetricChunk(chunk, receiver, receiver.Receiving);
          }
          // Numbers are compared with the one before, starting from 0, so a chunk that repeats or
          // skips a number fails here.
          EXPECT_TRUE(UaSequenceFollows(last, opened.Sequence.SequenceNumber));
          last = opened.Sequence.SequenceNumber;
          EXPECT_EQ(opened.Sequence.RequestId, 3u);
          // The result is overwritten on each pass, so after the loop it tells whether the last
          // chunk completed the message.
          done = assembler.Add(chunk.ChunkType, opened.Sequence.RequestId, opened.Body.data(), opened.Body.size(), whole);
        }
        EXPECT_TRUE(done);
        EXPECT_EQ(whole, message);

        // One flipped bit anywhere behind the header is caught where the
        // mode protects the chunk.
        if (mode.Mode == TMessageSecurityMode::None) continue;
        TUaChunk tampered;
        // A new reader gives an untouched copy of the first chunk to damage.
        TUaChunkReader again(limits.ReceiveBufferSize);
        again.Feed(chunks[0].data(), chunks[0].size());
        ASSERT_TRUE(again.Next(tampered));
        // In a signed symmetric chunk the last 32 bytes are the signature, so 40 from the end
        // falls into the protected data. With an empty message the chunk has 12 + 4 + 8 + 32 = 56
        // bytes, and the change hits byte 16, the start of the sequence header. An asymmetric
        // chunk ends in 256 bytes of RSA output, and the change lands there.
        tampered.Bytes[tampered.Bytes.size() - 40] ^= 0x10;
        try {
          if (asymmetric)
            OpenUaAsymmetricChunk(tampered, ReadUaAsymmetricPrefix(tampered), receiver);
          else
            OpenUaSymmetricChunk(tampered, receiver, receiver.Receiving);
          ADD_FAILURE() << "a tampered chunk opened";
        } catch (const EUaError& e) {
          EXPECT_EQ(e.Code(), status::BadSecurityChecksFailed);
        }
      }
    }
  }
}

// A receiver key above 2048 bits needs the second padding byte; both ends
// must agree on where the padding starts.
TEST(UaSecureConversationChunks, LargeReceiverKeysUseTheExtraPaddingByte) {
  const TParty server = MakeParty(2048, "urn:test:server");
  // The receiver's key sets the block size and the sender's key the signature size. Making them
  // differ, 384 against 256 bytes, shows up code that takes one for the other.
  const TParty client = MakeParty(3072, "urn:test:client");
  TUaChannelKeys sender, receiver;
  sender.Policy = receiver.Policy = &TUaSecurityPolicy::Basic256Sha256();
  sender.Mode = receiver.Mode = TMessageSecurityMode::SignAndEncrypt;
  sender.LocalKey = server.Key;
  sender.LocalCertificate = server.Certificate;
  sender.RemoteCertificate = client.Certificate;
  // The receiver needs its own key to decrypt and the sender's certificate to verify.
  receiver.LocalKey = client.Key;
  receiver.RemoteCertificate = server.Certificate;
  TUaConnectionLimits limits;
  // Large enough to keep even the 1000-byte message in one chunk, which the assertion below
  // requires.
  limits.SendBufferSize = 65536;
  // A 3072-bit key takes 342 plain bytes a block (384 less 42), so 341 and 342 sit at that edge.
  // For an empty message, 8 sequence bytes, 2 padding size bytes and the 256-byte signature make
  // 266, leaving 76 bytes of padding.
  for (std::size_t size : {0, 33, 300, 341, 342, 1000}) {
    SCOPED_TRACE(size);
    const TByteString message(size, 0x5A);
    uint32_t sequence = 0;
    const auto chunks = EncodeUaAsymmetricChunks(sender, 1, 1, sequence, message, limits);
    ASSERT_EQ(chunks.size(), 1u);
    TUaChunk chunk;
    // The chunk is put together by hand instead of going through a reader, so its type has to be
    // set beside the bytes.
    chunk.Bytes = chunks[0];
    std::memcpy(chunk.Type, "OPN", 3);
    EXPECT_EQ(OpenUaAsymmetricChunk(chunk, ReadUaAsymmetricPrefix(chunk), receiver).Body, message);
  }
}

// Gives each test its own certificate folder. The process id and test name in the path keep
// parallel runs apart, and the folder is cleared before as well as after, in case an aborted run
// left one under the same name.
class UaPkiFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("ua_pki_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
  const TUaApplicationNames names_{"urn:localhost:Station", "Station", {"localhost"}};
};

TEST_F(UaPkiFolders, OwnCertificateIsMadeOnceWithAPrivateKey) {
  TByteString first;
  {
    // The inner scope ends this object before the second one is made, so the second has to take
    // everything from disk.
    TUaPki pki((folder_ / "pki").string(), names_);
    first = pki.Certificate()->Der();
    EXPECT_EQ(pki.Certificate()->ApplicationUri(), "urn:localhost:Station");
    EXPECT_TRUE(pki.Certificate()->MatchesKey(*pki.PrivateKey()));
  }
  struct stat info {};
  ASSERT_EQ(::stat((folder_ / "pki/own/key.pem").c_str(), &info), 0);
  // The mask drops the file type bits. What remains must be read and write for the owner and
  // nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The second start keeps what the first made (clients trust it).
  TUaPki again((folder_ / "pki").string(), names_);
  EXPECT_EQ(again.Certificate()->Der(), first);
  // A key lost beside its certificate is an error, not a new identity.
  std::filesystem::remove(folder_ / "pki/own/key.pem");
  // A new key would not fit the certificate that clients already trust, so the constructor throws.
  // The certificate must survive the failure, as the next check shows.
  EXPECT_THROW(TUaPki((folder_ / "pki").string(), names_), std::runtime_error);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "pki/own/cert.der"));
}

// Creators that start together (the endpoint and the client, the desktop and
// the service) end with one certificate and the key that belongs to it.
TEST_F(UaPkiFolders, CreatorsThatStartTogetherShareOnePair) {
  constexpr int kCreators = 4;
  // Sized before the threads start, and each thread writes just its own element, so no lock is
  // needed.
  std::vector<TByteString> certificates(kCreators);
  std::vector<std::string> errors(kCreators);
  {
    // A jthread joins when destroyed, so the closing brace of this scope waits for all creators
    // before the results are read.
    std::vector<std::jthread> creators;
    for (int i = 0; i < kCreators; ++i)
      creators.emplace_back([&, i] {
        // An exception that left the thread would end the whole process, so it is kept as text and
        // checked after the join.
        try {
          TUaPki pki((folder_ / "pki").string(), names_);
          if (!pki.Certificate()->MatchesKey(*pki.PrivateKey())) errors[i] = "key and certificate differ";
          certificates[i] = pki.Certificate()->Der();
        } catch (const std::exception& e) {
          errors[i] = e.what();
        }
      });
  }
  for (int i = 0; i < kCreators; ++i) {
    EXPECT_EQ(errors[i], "") << "creator " << i;
    EXPECT_EQ(certificates[i], certificates[0]) << "creator " << i;
  }
  // What is on disk is that pair, and no temporary file is left.
  TUaPki after((folder_ / "pki").string(), names_);
  EXPECT_EQ(after.Certificate()->Der(), certificates[0]);
  for (const auto& entry : std::filesystem::directory_iterator(folder_ / "pki/own"))
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();

  // A creator waits for the lock's holder, and not without end.
  std::filesystem::remove_all(folder_ / "pki");
  std::filesystem::create_directories(folder_ / "pki/own");
  // The test plays another creator by holding the lock itself. flock belongs to the open file and
  // not to the process, so the constructor's own open of the same file is blocked even from here.
  const int held = ::open((folder_ / "pki/own/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // The third argument bounds the wait, so the constructor gives up with an exception instead of
  // hanging.
  EXPECT_THROW(TUaPki((folder_ / "pki").string(), names_, 100), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "pki/own/key.pem")) << "nothing is made without the lock";
  ::close(held);
  // Closing the descriptor released the lock, and the same short wait is now enough.
  EXPECT_NO_THROW(TUaPki((folder_ / "pki").string(), names_, 100));
}

TEST_F(UaPkiFolders, UntrustedClientsAreKeptInRejectedUntilMovedToTrusted) {
  TUaPki pki((folder_ / "pki").string(), names_);
  const TParty client = MakeParty(2048, "urn:test:client");
  const TByteString& der = client.Certificate->Der();
  // A well-formed, current certificate is refused just because it is not in the trusted folder,
  // and the check itself leaves the copy in rejected.
  EXPECT_EQ(pki.CheckClient(der, NowSeconds()), status::BadSecurityChecksFailed);
  std::vector<std::filesystem::path> rejected;
  for (const auto& entry : std::filesystem::directory_iterator(folder_ / "pki/rejected")) rejected.push_back(entry.path());
  ASSERT_EQ(rejected.size(), 1u);
  std::ifstream in(rejected[0], std::ios::binary);
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  const TByteString kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, der);
  // Refused again: still one copy.
  EXPECT_EQ(pki.CheckClient(der, NowSeconds()), status::BadSecurityChecksFailed);
  // A default-constructed directory iterator is the end, so the distance is the number of entries.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_ / "pki/rejected"),
                          std::filesystem::directory_iterator()),
            1);
  // The administrator's move counts without a restart.
  std::filesystem::rename(rejected[0], folder_ / "pki/trusted" / rejected[0].filename());
  // The same TUaPki object answers differently after the move, so the check must look at the
  // folder again and not at a list read at start.
  EXPECT_EQ(pki.CheckClient(der, NowSeconds()), status::Good);
  // Being trusted does not lift the expiry. The time is an argument, so the test can ask two hours
  // ahead without waiting.
  EXPECT_EQ(pki.CheckClient(der, NowSeconds() + 7200), status::BadCertificateTimeInvalid);
  EXPECT_EQ(pki.CheckClient(Bytes("not a certificate"), NowSeconds()), status::BadCertificateInvalid);
}

}  // namespace
}  // namespace mrl::uasecuritytest
