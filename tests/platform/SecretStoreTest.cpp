// Guards secrets at rest: round trip, clear values still read, damage and a foreign key refused, the key file private.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/Files.h"
#include "platform/SecretStore.h"

namespace mrl {
namespace {

// Each test gets its own temporary directory and points the shared key path into it, so the first
// ProtectSecret call finds no key and makes one there. Tests then switch the path to act as
// another machine, or as one without a key. TearDown puts the old path back for the next test in
// the process.
class SecretStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so it needs a writable array.
    char pattern[] = "/tmp/mrl_secret_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    previous_ = SecretKeyPath();
    SetSecretKeyPath(dir_ + "/secret.key");
  }
  void TearDown() override {
    SetSecretKeyPath(previous_);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string dir_;
  std::string previous_;
};

TEST_F(SecretStore, RoundTripsAndReadsClearValues) {
  for (const std::string clear : {std::string("p"), std::string("пароль с пробелом"), std::string(1000, 'x'),
                                  std::string("a\0b", 3)}) {
    const std::string stored = ProtectSecret(clear);
    EXPECT_TRUE(IsProtectedSecret(stored));
    // A clear text of up to 4 bytes could turn up in the stored value by chance, so "p" and the
    // 3-byte string skip this check.
    if (clear.size() > 4) EXPECT_EQ(stored.find(clear), std::string::npos);
    EXPECT_EQ(UnprotectSecret(stored), clear);
  }
  // Each protection uses a new nonce.
  EXPECT_NE(ProtectSecret("same"), ProtectSecret("same"));
  EXPECT_EQ(ProtectSecret(""), "");
  EXPECT_EQ(UnprotectSecret("stored in clear"), "stored in clear");
  EXPECT_EQ(UnprotectSecret(""), "");
}

TEST_F(SecretStore, KeyFileIsPrivateAndKept) {
  const std::string first = ProtectSecret("token");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_EQ(UnprotectSecret(first), "token");
}

TEST_F(SecretStore, DamageAndForeignKeysAreRefused) {
  const std::string stored = ProtectSecret("secret-value");
  std::string flipped = stored;
  // Index 10 is past the five characters of enc1:, so the damage hits the payload; choosing
  // between A and B guarantees a change.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  for (const std::string bad : {flipped, std::string("enc1:"), std::string("enc1:!!!!"), std::string("enc1:AAAA"),
                                stored.substr(0, stored.size() - 4)}) {
    try {
      UnprotectSecret(bad);
      ADD_FAILURE() << bad;
    } catch (const ESecretError& e) {
      EXPECT_EQ(std::string(e.what()).find("secret-value"), std::string::npos);
    }
  }
  // Another machine's key cannot read it.
  SetSecretKeyPath(dir_ + "/other.key");
  // Protecting a value creates other.key, so the next failure comes from a wrong key and not from
  // an absent file.
  ProtectSecret("x");
  EXPECT_THROW(UnprotectSecret(stored), ESecretError);
  // No key at all: a clear error, no key created by reading.
  SetSecretKeyPath(dir_ + "/missing.key");
  EXPECT_THROW(UnprotectSecret(stored), ESecretError);
  EXPECT_FALSE(FileExists(dir_ + "/missing.key"));
}

}  // namespace
}  // namespace mrl
