// Dispatch of the "proxy" channel's methods onto the system proxy switch.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proxy/proxy_method_handler.h"
#include "support/dart_side.h"

namespace proxy {
namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// Records each call as a line of text and returns the configured accepted flag in place of the
// real switch's result.
class RecordingSwitch : public SystemProxySwitch {
 public:
  bool enable(std::int32_t port, const std::vector<std::string>& bypass_list) override {
    // For example, enable(7890, {"localhost", "127.*"}) records "enable 7890 [localhost,127.*]".
    calls.push_back("enable " + std::to_string(port) + " [" + join(bypass_list) + "]");
    return accepted;
  }
  bool disable() override {
    calls.push_back("disable");
    return accepted;
  }

  bool accepted = true;
  std::vector<std::string> calls;

 private:
  static std::string join(const std::vector<std::string>& list) {
    std::string joined;
    for (const auto& entry : list) joined += (joined.empty() ? "" : ",") + entry;
    return joined;
  }
};

// What a result received: the last kind, how many answers in all, and the answer's contents.
struct Answer {
  enum class Kind { kNone, kSuccess, kError, kNotImplemented };
  Kind kind = Kind::kNone;
  int count = 0;
  EncodableValue value;
  std::string code;
  std::string message;
  bool has_details = false;
};

// Writes whatever the handler answers into an Answer the test owns, through the MethodResult hooks
// that receive the handler's answers.
class RecordingResult : public flutter::MethodResult {
 public:
  explicit RecordingResult(Answer& answer) : answer_(answer) {}

 protected:
  void SuccessInternal(const EncodableValue* result) override {
    record(Answer::Kind::kSuccess);
    // A success without a value leaves value as the default, null EncodableValue.
    if (result) answer_.value = *result;
  }
  void ErrorInternal(const std::string& code, const std::string& message, const EncodableValue* details) override {
    record(Answer::Kind::kError);
    answer_.code = code;
    answer_.message = message;
    // Only whether details were present is kept, because the handler is expected to send none.
    answer_.has_details = details != nullptr;
  }
  void NotImplementedInternal() override { record(Answer::Kind::kNotImplemented); }

 private:
  // count goes up on every answer, while kind keeps only the last one.
  void record(Answer::Kind kind) {
    answer_.kind = kind;
    ++answer_.count;
  }
  Answer& answer_;
};

class ProxyMethodHandlerTest : public ::testing::Test {
 protected:
  // Builds the call with its own copy of the arguments and runs the handler. The answer is checked
  // as soon as the handler returns, so every method must answer once before returning.
  Answer call(const std::string& method, std::optional<EncodableValue> arguments = std::nullopt) {
    Answer answer;
    flutter::MethodCall call(method, arguments ? std::make_unique<EncodableValue>(*arguments) : nullptr);
    handle_proxy_method_call(call, std::make_unique<RecordingResult>(answer), switch_);
    EXPECT_EQ(answer.count, 1) << method << " must be answered exactly once";
    return answer;
  }

  // The port is always an int32 here, the one type the parser accepts.
  static EncodableValue start_arguments(std::int32_t port, EncodableList bypass) {
    return EncodableValue(EncodableMap{{EncodableValue("port"), EncodableValue(port)},
                                       {EncodableValue("bypassDomain"), EncodableValue(std::move(bypass))}});
  }

  RecordingSwitch switch_;
};

// Whether Windows accepted the settings comes back as a success answer carrying true or false. The
// switch is called once with the port and bypass list.
TEST_F(ProxyMethodHandlerTest, StartProxyAnswersWhetherWindowsAcceptedTheSettings) {
  for (bool accepted : {true, false}) {
    SCOPED_TRACE(accepted);
    switch_.accepted = accepted;
    switch_.calls.clear();
    Answer answer = call("StartProxy", start_arguments(7890, {EncodableValue("localhost"), EncodableValue("127.*")}));
    ASSERT_EQ(answer.kind, Answer::Kind::kSuccess) << "a Windows failure is a success answer with false";
    EXPECT_EQ(answer.value, EncodableValue(accepted));
    EXPECT_EQ(switch_.calls, std::vector<std::string>{"enable 7890 [localhost,127.*]"});
  }
}

// Both invalid calls are answered with error code "bad_args", the parser's message and no details.
// The switch is never called.
TEST_F(ProxyMethodHandlerTest, InvalidStartProxyArgumentsAreABadArgsErrorAndWriteNothing) {
  Answer answer = call("StartProxy", start_arguments(0, {}));
  ASSERT_EQ(answer.kind, Answer::Kind::kError);
  EXPECT_EQ(answer.code, "bad_args");
  EXPECT_EQ(answer.message, "StartProxy port must be between 1 and 65535");
  EXPECT_FALSE(answer.has_details);

  answer = call("StartProxy");
  ASSERT_EQ(answer.kind, Answer::Kind::kError);
  EXPECT_EQ(answer.message, "StartProxy requires argument map");
  EXPECT_TRUE(switch_.calls.empty());
}

// A list argument, which StartProxy would refuse, still leads to one disable call, and the
// switch's result is passed back as the success value.
TEST_F(ProxyMethodHandlerTest, StopProxyIgnoresItsArguments) {
  for (bool accepted : {true, false}) {
    SCOPED_TRACE(accepted);
    switch_.accepted = accepted;
    switch_.calls.clear();
    Answer answer = call("StopProxy", EncodableValue(EncodableList{EncodableValue("anything")}));
    ASSERT_EQ(answer.kind, Answer::Kind::kSuccess);
    EXPECT_EQ(answer.value, EncodableValue(accepted));
    EXPECT_EQ(switch_.calls, std::vector<std::string>{"disable"});
  }
}

// Names must match exactly: case changes, a trailing space, an empty name and other names are all
// not-implemented. Valid StartProxy arguments are sent, so the name alone causes the rejection.
TEST_F(ProxyMethodHandlerTest, OtherNamesAreNotImplementedAndTouchNothing) {
  for (const char* name : {"startProxy", "STOPPROXY", "Stopproxy", "StartProxy ", "", "SetProxy"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(name, start_arguments(7890, {})).kind, Answer::Kind::kNotImplemented);
  }
  EXPECT_TRUE(switch_.calls.empty());
}

}  // namespace
}  // namespace proxy
