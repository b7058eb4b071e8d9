// The JSON the core manager writes: compact, members sorted, integers in full.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/core_identity.h"
#include "core/identity_termination.h"
#include "core/termination_outcome.h"

namespace helper::core {
namespace {

// The largest uint32 and uint64 values show that integers are written exactly and not through a
// double. The keys come out in alphabetical order with no spaces.
TEST(CoreIdentityJson, IsSortedCompactWithFullIntegers) {
  CoreIdentity identity{4294967295u, 18446744073709551615ULL, "\\\\?\\C:\\Program Files\\V\\core.exe"};
  EXPECT_EQ(nlohmann::json(identity).dump(),
            R"({"canonicalPath":"\\\\?\\C:\\Program Files\\V\\core.exe","pid":4294967295,)"
            R"("startTime":18446744073709551615})");
  // An absent identity is written as JSON null, not as an empty object.
  EXPECT_EQ(identity_json(std::nullopt).dump(), "null");
  EXPECT_EQ(identity_json(CoreIdentity{1, 2, "p"}).dump(), R"({"canonicalPath":"p","pid":1,"startTime":2})");
}

// Each kind is written as a camelCase word. Only the error kinds add message and osCode, and
// osCode is null when the failure has no code.
TEST(TerminationOutcomeJson, WritesEveryKind) {
  OsFailure denied{5, "Access is denied. (os error 5)"};
  struct Case {
    TerminationOutcome outcome;
    const char* json;
  } cases[] = {
      {{{KillCall::Kind::NotAttemptedBudget, {}}, {TerminalState::Kind::NotObserved, {}}, 19},
       R"({"effectiveBudget":19,"killCall":{"kind":"notAttemptedBudget"},"terminal":{"kind":"notObserved"}})"},
      {{{KillCall::Kind::Accepted, {}}, {TerminalState::Kind::ConfirmedExit, {}}, 1500},
       R"({"effectiveBudget":1500,"killCall":{"kind":"accepted"},"terminal":{"kind":"confirmedExit"}})"},
      {{{KillCall::Kind::Error, denied}, {TerminalState::Kind::WaitTimeout, {}}, 300},
       R"j({"effectiveBudget":300,"killCall":{"kind":"error","message":"Access is denied. (os error 5)","osCode":5},)j"
       R"("terminal":{"kind":"waitTimeout"}})"},
      {{{KillCall::Kind::Accepted, {}}, {TerminalState::Kind::TryWaitError, OsFailure{std::nullopt, "gone"}}, 20},
       R"({"effectiveBudget":20,"killCall":{"kind":"accepted"},)"
       R"("terminal":{"kind":"tryWaitError","message":"gone","osCode":null}})"},
      // A code above 2^31 is written signed, as Windows' HRESULT-style codes are.
      {{{KillCall::Kind::Error, OsFailure::from(os::Error{0xC0000005u, "x"})},
        {TerminalState::Kind::WaitTimeout, {}},
        18446744073709551615ULL},
       R"({"effectiveBudget":18446744073709551615,"killCall":{"kind":"error","message":"x","osCode":-1073741819},)"
       R"("terminal":{"kind":"waitTimeout"}})"},
  };
  // 0xC0000005 is 3221225477, and minus 2^32 it gives the -1073741819 the fifth case expects.
  // effectiveBudget stays an unsigned 64-bit integer in full.
  for (const Case& c : cases) EXPECT_EQ(nlohmann::json(c.outcome).dump(), c.json);
  EXPECT_EQ(outcome_json(std::nullopt).dump(), "null");
}

// code() follows declaration order 0 to 4, and word() gives the camelCase name used in the JSON
// output.
TEST(IdentityTerminationResult, HasItsCodeAndWord) {
  struct Case {
    IdentityTerminationResult result;
    int code;
    const char* word;
  } cases[] = {
      {IdentityTerminationResult::Reclaimed, 0, "reclaimed"},
      {IdentityTerminationResult::NotFound, 1, "notFound"},
      {IdentityTerminationResult::NotOurCore, 2, "notOurCore"},
      {IdentityTerminationResult::Unverifiable, 3, "unverifiable"},
      {IdentityTerminationResult::ExitNotConfirmed, 4, "exitNotConfirmed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code(c.result), c.code);
    EXPECT_EQ(word(c.result), c.word);
  }
}

}  // namespace
}  // namespace helper::core
