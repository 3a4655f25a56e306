// Guards SHA-1 hex digests (known vectors) and the constant-time text comparison.
#include "platform/Crypto.h"

#include <gtest/gtest.h>

namespace mrl {
namespace {

// Compares SHA-1 digests with known uppercase hex text, and checks the answers, not the timing, of
// the text comparison.
TEST(CryptoTest, SHA1KnownVectors) {
  // The input is a std::string so that a zero byte can be part of it; the last row therefore gives
  // its length, 2.
  struct { std::string in; const char* hex; } cases[] = {
      {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
      {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
      // UTF-8 bytes are hashed as they are.
      {"Привет, мир", "26014E5A98A861906AFA0BF7256861ADD8482B0A"},
      {std::string("\0\xFF", 2), "AA3E5DCDD77B153F2E59BD0D8794FDE33CB4E486"},
  };
  // Only the first 20 bytes are printed, or the million-letter row would flood the log.
  for (const auto& c : cases) EXPECT_EQ(SHA1HexUpper(c.in), c.hex) << c.in.substr(0, 20);
}

TEST(CryptoTest, ConstantTimeEquals) {
  // Differences sit in the last character, the first one and the length.
  struct { const char* a; const char* b; bool eq; } cases[] = {
      {"", "", true},
      {"A9993E", "A9993E", true},
      {"A9993E", "A9993F", false},
      {"B9993E", "A9993E", false},
      {"A9993E", "A9993", false},
      {"", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ConstantTimeEquals(c.a, c.b), c.eq) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace mrl
