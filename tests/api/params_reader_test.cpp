/*
 * Checks the JSON readers for start, owner-start, owner-stop and core-identity parameters. Each
 * type is read either as an object with named members, where unknown members are skipped, or as an
 * array in fixed order. A refusal is text that names the field, with a dotted path for nested
 * fields, and gives a line and column. Further cases cover integer range and form, duplicate and
 * missing members, trailing input, invalid strings and a nesting limit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "api/params_reader.h"

namespace helper::api {
namespace {

using ::testing::HasSubstr;

// Error text for a failed read and empty text for a success, so it can be streamed into a failure
// message without checking first.
std::string error_of(const ReadResult<StartParams>& result) { return result ? "" : result.error(); }

TEST(ReadStartParams, TakesTheObjectAndTheArrayForm) {
  // The raw strings keep JSON escapes; both forms decode the path to C:\core.exe.
  auto object = read_start_params(R"({"path":"C:\\core.exe","arg":"-run"})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(*object, (StartParams{"C:\\core.exe", "-run"}));

  auto array = read_start_params(R"( ["C:\\core.exe", "-run"] )");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, (StartParams{"C:\\core.exe", "-run"}));
}

TEST(ReadStartParams, IgnoresUnknownMembersAndSurroundingWhiteSpace) {
  // The unknown member x appears twice and holds nested values. Only known fields are checked for
  // repeats, and member order does not matter.
  auto params = read_start_params(" \r\n\t{\"x\":[1,{\"y\":null}],\"arg\":\"a\",\"x\":2,\"path\":\"p\"}\n\t ");
  ASSERT_TRUE(params) << params.error();
  EXPECT_EQ(*params, (StartParams{"p", "a"}));
}

// One refused body, with the fragments the error text must contain.
struct Refusal {
  const char* body;
  const char* expected_fragment;  // the reader names the field (or the problem) ...
  const char* position;           // ... and where it is
};

class StartParamsRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(StartParamsRefusal, NamesTheProblemAndItsPosition) {
  auto result = read_start_params(GetParam().body);
  ASSERT_FALSE(result) << "accepted: " << GetParam().body;
  EXPECT_THAT(result.error(), HasSubstr(GetParam().expected_fragment));
  EXPECT_THAT(result.error(), HasSubstr(GetParam().position));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartParamsRefusal,
    ::testing::Values(
        Refusal{R"({"path":"p"})", "missing field `arg`", "at line 1, column 12"},
        Refusal{R"({"path":"p","arg":"a","path":"q"})", "duplicate field `path`", "at line 1, column 28"},
        Refusal{R"({"path":"p","arg":"a","arg":"a"})", "duplicate field `arg`", "at line 1, column 27"},
        Refusal{R"({"path":5,"arg":"a"})", "field `path`: invalid type: integer, expected a string",
                "at line 1, column 9"},
        Refusal{R"({"path":"p","arg":null})", "field `arg`: invalid type: null", "at line 1, column 22"},
        Refusal{R"({"path":"p","arg":"a"} x)", "expected end of input", "at line 1, column 24"},
        Refusal{R"({"path":"p","arg":"a"}{})", "expected end of input", "at line 1, column 23"},
        Refusal{R"({"path":"p","arg":"a")", "unexpected end of input", "at line 1, column 21"},
        Refusal{"", "unexpected end of input", "at line 1, column 0"},
        Refusal{R"(["p"])", "invalid length 1, expected an array of 2 values", "at line 1, column 5"},
        Refusal{R"(["p","a","x"])", "invalid length 3, expected an array of 2 values", "at line 1, column 13"},
        Refusal{R"(["p",1])", "field `arg`: invalid type: integer", "at line 1, column 6"},
        Refusal{R"("p")", "invalid type: string, expected StartParams as an object or an array", "at line 1, column 3"},
        Refusal{"{\n  \"path\": \"p\",\n  \"path\": \"q\",\n  \"arg\": \"a\"\n}", "duplicate field `path`",
                "at line 3, column 8"},
        Refusal{"{\"path\":\"\xff\",\"arg\":\"a\"}", "invalid string", "at line 1, column"}));

TEST(ReadStartParams, RefusesNestingBeyondTheLimit) {
  // 200 nested arrays inside the object exceed the limit of 128. 100 arrays, 101 levels counting
  // the object itself, are accepted.
  std::string deep = R"({"path":"p","arg":"a","x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  auto result = read_start_params(deep);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), HasSubstr("nesting deeper than 128 levels"));

  std::string allowed = R"({"path":"p","arg":"a","x":)" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_TRUE(read_start_params(allowed)) << error_of(read_start_params(allowed));
}

// Every owner-start member except ownerPid and ownerStartTime, which each case appends.
constexpr const char* kOwnerStartPrefix =
    R"({"path":"p","arg":"a","sessionId":"s","ownerGeneration":1,"expectedHelperBootEpoch":8,)";

struct NumberCase {
  const char* members;  // ownerPid and ownerStartTime
  bool accepted;
  const char* fragment;
};

class OwnerStartNumbers : public ::testing::TestWithParam<NumberCase> {};

// ownerPid must fit in 32 bits and ownerStartTime in 64 bits. Only plain digits pass: a sign (even
// -0), a fraction (even 1.0), an exponent, a string or a boolean is refused with the field named.
TEST_P(OwnerStartNumbers, AreIntegersInRangeWithoutSignOrFraction) {
  auto result = read_owner_start_params(std::string(kOwnerStartPrefix) + GetParam().members + "}");
  EXPECT_EQ(bool(result), GetParam().accepted) << (result ? "accepted" : result.error());
  if (!result) {
    EXPECT_THAT(result.error(), HasSubstr(GetParam().fragment));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnerStartNumbers,
    ::testing::Values(
        NumberCase{R"("ownerPid":4294967295,"ownerStartTime":18446744073709551615)", true, ""},
        NumberCase{R"("ownerPid":0,"ownerStartTime":0)", true, ""},
        NumberCase{R"("ownerPid":4294967296,"ownerStartTime":1)", false,
                   "field `ownerPid`: invalid value 4294967296, expected an integer from 0 to 4294967295"},
        NumberCase{R"("ownerPid":1,"ownerStartTime":18446744073709551616)", false,
                   "field `ownerStartTime`: invalid value 18446744073709551616, expected an integer from 0 to "
                   "18446744073709551615"},
        NumberCase{R"("ownerPid":-1,"ownerStartTime":1)", false, "field `ownerPid`: invalid value -1"},
        NumberCase{R"("ownerPid":-0,"ownerStartTime":1)", false, "field `ownerPid`: invalid value -0"},
        NumberCase{R"("ownerPid":1.5,"ownerStartTime":1)", false, "field `ownerPid`: invalid value 1.5"},
        NumberCase{R"("ownerPid":1.0,"ownerStartTime":1)", false, "field `ownerPid`: invalid value 1.0"},
        NumberCase{R"("ownerPid":1e3,"ownerStartTime":1)", false, "field `ownerPid`: invalid value 1e3"},
        NumberCase{R"("ownerPid":"1","ownerStartTime":1)", false,
                   "field `ownerPid`: invalid type: string, expected an integer"},
        NumberCase{R"("ownerPid":true,"ownerStartTime":1)", false,
                   "field `ownerPid`: invalid type: boolean, expected an integer"}));

// The array form is positional: path, arg, sessionId, ownerPid, ownerStartTime, ownerGeneration,
// expectedHelperBootEpoch, then the optional stale core as an array of pid, startTime and
// canonicalPath.
TEST(ReadOwnerStartParams, ReadsEveryMemberAndTheStaleCoreInBothForms) {
  const std::string object = std::string(kOwnerStartPrefix) +
                             R"("ownerPid":42,"ownerStartTime":133000000000000000,)"
                             R"("staleCore":{"pid":7,"startTime":99,"canonicalPath":"\\\\?\\C:\\core.exe"}})";
  auto params = read_owner_start_params(object);
  ASSERT_TRUE(params) << params.error();
  EXPECT_EQ(params->path, "p");
  EXPECT_EQ(params->arg, "a");
  EXPECT_EQ(params->session_id, "s");
  EXPECT_EQ(params->owner_pid, 42u);
  EXPECT_EQ(params->owner_start_time, 133000000000000000u);
  EXPECT_EQ(params->owner_generation, 1u);
  EXPECT_EQ(params->expected_helper_boot_epoch, 8u);
  ASSERT_TRUE(params->stale_core);
  EXPECT_EQ(*params->stale_core, (core::CoreIdentity{7, 99, "\\\\?\\C:\\core.exe"}));

  auto array = read_owner_start_params(R"(["p","a","s",42,133000000000000000,1,8,[7,99,"c"]])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->stale_core, (core::CoreIdentity{7, 99, "c"}));
  EXPECT_EQ(array->owner_pid, 42u);

  // A trailing null and a missing last element both mean no stale core, as does a null member in
  // the object form.
  for (const char* absent : {R"(["p","a","s",42,1,1,8,null])", R"(["p","a","s",42,1,1,8])"}) {
    auto without = read_owner_start_params(absent);
    ASSERT_TRUE(without) << without.error();
    EXPECT_FALSE(without->stale_core) << absent;
  }
  auto null_member =
      read_owner_start_params(std::string(kOwnerStartPrefix) + R"("ownerPid":1,"ownerStartTime":1,"staleCore":null})");
  ASSERT_TRUE(null_member) << null_member.error();
  EXPECT_FALSE(null_member->stale_core);
}

// Errors inside the stale core name the field as staleCore.<member>; errors about the stale core
// as a whole name staleCore.
TEST(ReadOwnerStartParams, NamesTheNestedFieldOfAStaleCore) {
  const std::string head = std::string(kOwnerStartPrefix) + R"("ownerPid":1,"ownerStartTime":1,"staleCore":)";
  struct Case {
    const char* stale_core;
    const char* fragment;
  } cases[] = {
      {R"({"pid":1,"pid":2,"startTime":1,"canonicalPath":"c"})", "duplicate field `staleCore.pid`"},
      {R"({"pid":1,"canonicalPath":"c"})", "missing field `staleCore.startTime`"},
      {R"({"pid":4294967296,"startTime":1,"canonicalPath":"c"})", "field `staleCore.pid`: invalid value 4294967296"},
      {R"([1,2])", "field `staleCore`: invalid length 2, expected an array of 3 values"},
      {R"("c")", "field `staleCore`: invalid type: string, expected CoreIdentity"},
  };
  for (const Case& c : cases) {
    auto result = read_owner_start_params(head + c.stale_core + "}");
    ASSERT_FALSE(result) << c.stale_core;
    EXPECT_THAT(result.error(), HasSubstr(c.fragment));
  }
}

// The stop parameters are sessionId, ownerPid, ownerStartTime, ownerGeneration,
// expectedHelperBootEpoch and an optional core. In the array form the core may itself be an object
// whose members come in any order. Omitting the epoch is refused.
TEST(ReadOwnerStopParams, ReadsObjectAndArrayFormsWithOptionalCore) {
  auto object = read_owner_stop_params(
      R"({"sessionId":"s","ownerPid":3,"ownerStartTime":4,"ownerGeneration":5,"expectedHelperBootEpoch":6})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(*object, (OwnerStopParams{"s", 3, 4, 5, 6, std::nullopt}));

  auto array = read_owner_stop_params(R"(["s",3,4,5,6,{"canonicalPath":"c","startTime":2,"pid":1}])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, (OwnerStopParams{"s", 3, 4, 5, 6, core::CoreIdentity{1, 2, "c"}}));

  auto missing = read_owner_stop_params(R"({"sessionId":"s","ownerPid":3,"ownerStartTime":4,"ownerGeneration":5})");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("missing field `expectedHelperBootEpoch`"));
}

// startTime accepts the full 64-bit range and unknown members are skipped. A repeated
// canonicalPath is refused even though the repeat is the last member.
TEST(ReadCoreIdentity, ReadsBothFormsAndRefusesRepeats) {
  auto object = read_core_identity(R"({"pid":1,"startTime":18446744073709551615,"canonicalPath":"c","x":0})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(*object, (core::CoreIdentity{1, 18446744073709551615u, "c"}));
  auto array = read_core_identity(R"([1,2,"c"])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, (core::CoreIdentity{1, 2, "c"}));
  auto repeated = read_core_identity(R"({"pid":1,"startTime":2,"canonicalPath":"c","canonicalPath":"d"})");
  ASSERT_FALSE(repeated);
  EXPECT_THAT(repeated.error(), HasSubstr("duplicate field `canonicalPath`"));
}

}  // namespace
}  // namespace helper::api
