/*
 * Checks that the built-in accepted digest is exactly 64 lowercase hexadecimal characters, the
 * text form of a SHA-256 digest.
 */
#include "core/accepted_digest.h"

#include <gtest/gtest.h>

namespace helper::core {
namespace {

TEST(AcceptedDigest, IsSixtyFourLowercaseHexCharacters) {
  std::string_view digest = accepted_digest();
  ASSERT_EQ(digest.size(), 64u);
  for (char c : digest) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << digest;
}

}  // namespace
}  // namespace helper::core
