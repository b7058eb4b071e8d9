// Flutter's standard codec: the bytes the Dart side sends and expects, and messages
// that must be refused without reading past their end.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "flutter/byte_streams.h"
#include "flutter/standard_codec_serializer.h"
#include "flutter/standard_method_codec.h"
#include "support/dart_side.h"

namespace flutter {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes one value through the shared serializer into a fresh, empty buffer, so the 8-byte
// alignment of doubles is counted from the tag byte at offset 0.
Bytes encode(const EncodableValue& value) {
  Bytes out;
  ByteStreamWriter stream(out);
  StandardCodecSerializer::GetInstance().WriteValue(value, stream);
  return out;
}

// Reads one value and then also refuses it unless every byte was used, so trailing bytes after a
// complete value give nullopt just as a malformed value does.
std::optional<EncodableValue> decode(const Bytes& bytes) {
  ByteStreamReader stream(bytes.data(), bytes.size());
  auto value = StandardCodecSerializer::GetInstance().ReadValue(stream);
  if (value && stream.remaining() != 0) return std::nullopt;
  return value;
}

// Copies the characters byte for byte, with no terminator, so the result can follow a size header
// directly.
Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Appends the pieces in the order given, for example a header followed by its body.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Each case is checked both ways: encoding must give exactly the listed bytes, and decoding those
// bytes must give back an equal value. Example: 7890 is 0x1ED2, so after tag 3 it is written
// little-endian as D2 1E 00 00. For 1.5 the tag sits at offset 0, seven zero bytes bring the
// position to 8, and the double's eight bytes follow.
TEST(StandardCodecTest, EncodesTheBytesTheDartSideUses) {
  struct Case {
    const char* name;
    EncodableValue value;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"null", EncodableValue(), {0}},
      {"true", EncodableValue(true), {1}},
      {"false", EncodableValue(false), {2}},
      {"int32", EncodableValue(std::int32_t{7890}), {3, 0xD2, 0x1E, 0, 0}},
      {"negative int32", EncodableValue(std::int32_t{-2}), {3, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"int64", EncodableValue(std::int64_t{1} << 40), {4, 0, 0, 0, 0, 0, 1, 0, 0}},
      // A double is aligned to 8 bytes from the start of the buffer.
      {"float64", EncodableValue(1.5), {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {"string", EncodableValue("ab"), {7, 2, 'a', 'b'}},
      {"uint8 list", EncodableValue(Bytes{9, 8}), {8, 2, 9, 8}},
      {"int32 list", EncodableValue(std::vector<std::int32_t>{1}), {9, 1, 0, 0, 1, 0, 0, 0}},
      {"list", EncodableValue(EncodableList{EncodableValue(true), EncodableValue()}), {12, 2, 1, 0}},
      {"map", EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue(false)}}), {13, 1, 7, 1, 'k', 2}},
  };
  // SCOPED_TRACE adds the case name to any failure in this iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode(c.value), c.bytes);
    EXPECT_EQ(decode(c.bytes), c.value);
  }
}

// A size below 254 takes one byte. The marker 254 is followed by a two-byte little-endian size,
// and 255 by a four-byte one. The cases sit on the boundaries: 253 is the last one-byte size and
// 254 the first three-byte one. 0xFFFF is the last size that fits in two bytes, and 0x10000 is
// written as 255, 00 00 01 00.
TEST(StandardCodecTest, SizesUseOneThreeOrFiveBytes) {
  struct Case {
    std::size_t length;
    Bytes header;
  };
  const std::vector<Case> cases = {
      {253, {7, 253}},
      {254, {7, 254, 254, 0}},
      {0xFFFF, {7, 254, 0xFF, 0xFF}},
      {0x10000, {7, 255, 0, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // The body is that many 'x' characters, so the expected bytes are just the header followed by
    // the text.
    const std::string text(c.length, 'x');
    Bytes expected = concat({c.header, text_bytes(text)});
    EXPECT_EQ(encode(EncodableValue(text)), expected);
    EXPECT_EQ(decode(expected), EncodableValue(text));
  }
}

// Mixes keys that are not strings, float64, int64 and float32 typed lists, the int64 minimum,
// multi-byte UTF-8, an empty string and empty containers, all inside one nested map.
TEST(StandardCodecTest, EveryKindOfValueSurvivesARoundTrip) {
  const EncodableValue nested(EncodableMap{
      {EncodableValue("port"), EncodableValue(std::int32_t{65535})},
      {EncodableValue("bypassDomain"), EncodableValue(EncodableList{EncodableValue("localhost"), EncodableValue("")})},
      {EncodableValue(std::int64_t{-1}), EncodableValue(std::vector<double>{0.25, -0.0})},
      {EncodableValue(true), EncodableValue(std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min()})},
      {EncodableValue(2.5), EncodableValue(std::vector<float>{1.0f, -3.5f, 0.125f})},
      {EncodableValue("text"), EncodableValue("b\xC3\xBC"
                                              "cher \xE2\x82\xAC")},
      {EncodableValue(),
       EncodableValue(EncodableList{EncodableValue(EncodableList{}), EncodableValue(EncodableMap{})})},
  });
  // Behind an odd number of bytes, so every aligned value needs padding.
  const EncodableValue value(EncodableList{EncodableValue(true), nested, EncodableValue(0.1)});
  // Compares values only, so this checks that decode undoes encode without fixing the exact bytes.
  EXPECT_EQ(decode(encode(value)), value);
}

// Each case must give nullopt. In the size cases the declared length is larger than the message,
// so following it would mean reading past the end. Example: the string case claims 5 bytes but
// only 'a' and 'b' follow.
TEST(StandardCodecTest, RefusesMalformedValuesWithoutReadingPastTheEnd) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"unknown type", {15}},
      {"large integer, never sent by Flutter", {5, 1, '1'}},
      {"int32 cut short", {3, 1, 2, 3}},
      {"int64 cut short", {4, 1, 2, 3, 4, 5, 6, 7}},
      {"double without its padding", {6, 0, 0}},
      {"string longer than the message", {7, 5, 'a', 'b'}},
      {"three-byte size cut short", {7, 254, 1}},
      {"five-byte size claiming 4 GiB", {7, 255, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
      {"int64 list longer than the message", {10, 200, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"list count beyond the bytes left", {12, 255, 0xFF, 0xFF, 0xFF, 0x7F, 0}},
      {"map with a key but no value", {13, 1, 7, 1, 'k'}},
      {"list element malformed", {12, 2, 0, 15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode(c.bytes).has_value());
  }
}

// Each 12, 1 pair opens a one-element list, so 100000 pairs closed by a null make a list nested
// 100000 deep, which must be refused. The 100-level list must still decode, so the depth limit
// lies between the two.
TEST(StandardCodecTest, RefusesNestingTooDeepForTheStack) {
  Bytes deep;
  for (int i = 0; i < 100000; ++i) {
    deep.push_back(12);
    deep.push_back(1);
  }
  deep.push_back(0);
  EXPECT_FALSE(decode(deep).has_value());

  Bytes shallow;
  for (int i = 0; i < 100; ++i) {
    shallow.push_back(12);
    shallow.push_back(1);
  }
  shallow.push_back(0);
  EXPECT_TRUE(decode(shallow).has_value());
}

// A call is a name string followed by optional arguments. When a null follows the name,
// arguments() points to a null value.
TEST(StandardMethodCodecTest, DecodesACallWithAndWithoutArguments) {
  const auto& codec = StandardMethodCodec::GetInstance();
  const Bytes stop_with_null = concat({{7, 9}, text_bytes("StopProxy"), {0}});
  auto call = codec.DecodeMethodCall(stop_with_null.data(), stop_with_null.size());
  ASSERT_TRUE(call);
  EXPECT_EQ(call->method_name(), "StopProxy");
  ASSERT_NE(call->arguments(), nullptr);
  EXPECT_TRUE(call->arguments()->IsNull());

  // With the name alone, arguments() is nullptr, so a call with no arguments is kept distinct from
  // a call whose arguments are null.
  const Bytes name_only = concat({{7, 9}, text_bytes("StopProxy")});
  call = codec.DecodeMethodCall(name_only.data(), name_only.size());
  ASSERT_TRUE(call);
  EXPECT_EQ(call->arguments(), nullptr);

  // encode_call builds the bytes as the Dart side sends them, so this decode is a round trip
  // through the codec's own encoder.
  const EncodableValue arguments(EncodableMap{{EncodableValue("port"), EncodableValue(std::int32_t{1})}});
  const Bytes encoded = wayvane_test::encode_call("StartProxy", arguments);
  call = codec.DecodeMethodCall(encoded.data(), encoded.size());
  ASSERT_TRUE(call);
  EXPECT_EQ(call->method_name(), "StartProxy");
  ASSERT_NE(call->arguments(), nullptr);
  EXPECT_EQ(*call->arguments(), arguments);
}

// Each case must give nullptr. For "arguments malformed", the second string claims 9 bytes but
// only 'a' follows. For "bytes after the arguments", a second value follows the null arguments,
// and one call allows only one.
TEST(StandardMethodCodecTest, RefusesWhatIsNotOneMethodCall) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"name is not a string", {3, 1, 0, 0, 0, 0}},
      {"name cut short", {7, 9, 'S', 't'}},
      {"arguments malformed", concat({{7, 1, 'x'}, {7, 9, 'a'}})},
      {"bytes after the arguments", concat({{7, 1, 'x'}, {0, 0}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StandardMethodCodec::GetInstance().DecodeMethodCall(c.bytes.data(), c.bytes.size()), nullptr);
  }
}

// A success is 0 followed by the result, and a null result pointer is written as null. An error is
// 1 followed by code, message and details.
TEST(StandardMethodCodecTest, EncodesSuccessAndErrorEnvelopes) {
  const auto& codec = StandardMethodCodec::GetInstance();
  const EncodableValue yes(true);
  EXPECT_EQ(*codec.EncodeSuccessEnvelope(&yes), (Bytes{0, 1}));
  EXPECT_EQ(*codec.EncodeSuccessEnvelope(nullptr), (Bytes{0, 0}));

  EXPECT_EQ(*codec.EncodeErrorEnvelope("bad_args", "oops", nullptr),
            concat({{1, 7, 8}, text_bytes("bad_args"), {7, 4}, text_bytes("oops"), {0}}));
  // An empty message is sent as null.
  const EncodableValue details(std::int32_t{3});
  // Traced: 1, then "e" as 7, 1, 'e', then the empty message as 0, then details as int32 tag 3
  // with 3, 0, 0, 0.
  EXPECT_EQ(*codec.EncodeErrorEnvelope("e", "", &details), (Bytes{1, 7, 1, 'e', 0, 3, 3, 0, 0, 0}));
}

}  // namespace
}  // namespace flutter
