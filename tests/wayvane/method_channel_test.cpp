// The client wrapper against the engine stand-in: registrars per engine, method
// channels, and that every message gets exactly one answer.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "flutter/method_channel.h"
#include "flutter/plugin_registrar_windows.h"
#include "flutter/standard_method_codec.h"
#include "support/dart_side.h"

namespace flutter {
namespace {

using wayvane_test::Engine;
using wayvane_test::Reply;

// Counts its own destruction in a counter the test owns, showing which registrar's plug-ins were
// destroyed.
class CountedPlugin : public Plugin {
 public:
  explicit CountedPlugin(int& destroyed) : destroyed_(destroyed) {}
  ~CountedPlugin() override { ++destroyed_; }

 private:
  // The referenced counter must outlive the plug-in; the test shuts both engines down while it is
  // still in scope.
  int& destroyed_;
};

class MethodChannelTest : public ::testing::Test {
 protected:
  PluginRegistrarWindows* registrar() {
    // The manager hands back the same registrar for the same engine registrar, as the first test
    // checks.
    return PluginRegistrarManager::GetInstance()->GetRegistrar<PluginRegistrarWindows>(engine_.registrar());
  }
  // Installs `handler` on "test" through a channel object that is gone when this returns.
  void install(MethodCallHandler handler) {
    // The handler stays installed after this channel object is destroyed, as the later calls show.
    MethodChannel channel(registrar()->messenger(), "test", &StandardMethodCodec::GetInstance());
    channel.SetMethodCallHandler(std::move(handler));
  }

  Engine engine_;
};

// Each engine gets its own registrar. Shutting down engine_ destroys only its plug-in (count 1),
// and shutting down the other engine then destroys the second (count 2).
TEST_F(MethodChannelTest, OneRegistrarPerEngineUntilTheEngineDestroysIt) {
  Engine other;
  auto* manager = PluginRegistrarManager::GetInstance();
  auto* first = manager->GetRegistrar<PluginRegistrarWindows>(engine_.registrar());
  EXPECT_EQ(manager->GetRegistrar<PluginRegistrarWindows>(engine_.registrar()), first);
  EXPECT_NE(manager->GetRegistrar<PluginRegistrarWindows>(other.registrar()), first);

  int destroyed = 0;
  first->AddPlugin(std::make_unique<CountedPlugin>(destroyed));
  manager->GetRegistrar<PluginRegistrarWindows>(other.registrar())
      ->AddPlugin(std::make_unique<CountedPlugin>(destroyed));
  engine_.shut_down();
  EXPECT_EQ(destroyed, 1) << "the engine's registrar owns its plug-ins; the other engine's stay";
  other.shut_down();
  EXPECT_EQ(destroyed, 2);
}

TEST_F(MethodChannelTest, DeliversTheCallAndSendsEachKindOfAnswer) {
  // "echo" returns its arguments, or the text "no arguments" when there are none. "fail" answers
  // with an error carrying int32 42 as details. Any other name gets not-implemented.
  install([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    const std::string& name = call.method_name();
    if (name == "echo") {
      result->Success(call.arguments() ? *call.arguments() : EncodableValue("no arguments"));
    } else if (name == "fail") {
      const EncodableValue details(std::int32_t{42});
      result->Error("code", "message", &details);
    } else {
      result->NotImplemented();
    }
  });
  ASSERT_TRUE(engine_.has_receiver("test"));

  // A list holding a string and an int32 must come back equal after the round trip through the
  // standard codec.
  const EncodableValue arguments(EncodableList{EncodableValue("a"), EncodableValue(std::int32_t{1})});
  Reply echo = engine_.call("test", "echo", arguments);
  ASSERT_EQ(echo.kind, Reply::Kind::kSuccess);
  EXPECT_EQ(echo.value, arguments);

  Reply failed = engine_.call("test", "fail");
  ASSERT_EQ(failed.kind, Reply::Kind::kError);
  EXPECT_EQ(failed.code, "code");
  EXPECT_EQ(failed.message, EncodableValue("message"));
  EXPECT_EQ(failed.details, EncodableValue(std::int32_t{42}));

  EXPECT_EQ(engine_.call("test", "other").kind, Reply::Kind::kNotImplemented);
  // Each of the three calls used its response handle only once.
  EXPECT_EQ(engine_.repeated_answers(), 0u);
}

TEST_F(MethodChannelTest, UndecodableMessageIsReportedAndAnsweredNotImplemented) {
  bool called = false;
  install([&called](const MethodCall&, std::unique_ptr<MethodResult> result) {
    called = true;
    result->Success();
  });

  ::testing::internal::CaptureStderr();
  // These bytes are not a method call the codec can construct, so the wrapper writes a message to
  // stderr and answers not-implemented without calling the handler.
  auto answer = engine_.send("test", {3, 1, 0, 0, 0});
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(wayvane_test::decode_reply(answer).kind, Reply::Kind::kNotImplemented);
  EXPECT_FALSE(called);
  EXPECT_NE(err.find("Unable to construct method call from message on channel test"), std::string::npos) << err;
}

// "twice" answers twice, and only the first reaches the engine. "drop" and "throw" never answer,
// yet each still gets not-implemented. "later" keeps its result and answers after the handler
// returns.
TEST_F(MethodChannelTest, EveryMessageIsAnsweredExactlyOnce) {
  std::unique_ptr<MethodResult> kept;
  install([&kept](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    if (call.method_name() == "twice") {
      result->Success(EncodableValue(std::int32_t{1}));
      result->Success(EncodableValue(std::int32_t{2}));
    } else if (call.method_name() == "later") {
      kept = std::move(result);
    } else if (call.method_name() == "throw") {
      throw std::runtime_error("handler failed");
    }
    // "drop": the result goes away unanswered.
  });

  ::testing::internal::CaptureStderr();
  Reply twice = engine_.call("test", "twice");
  Reply dropped = engine_.call("test", "drop");
  Reply thrown = engine_.call("test", "throw");
  auto later = engine_.send_async("test", wayvane_test::encode_call("later"));
  // The handler has returned, but the kept result has not answered yet.
  EXPECT_FALSE(later->received) << "the answer is up to the handler";
  kept->Success(EncodableValue(true));
  // Destroying the result after it has answered sends nothing more; repeated_answers staying 0
  // below confirms this.
  kept.reset();
  ::testing::internal::GetCapturedStderr();

  ASSERT_EQ(twice.kind, Reply::Kind::kSuccess);
  EXPECT_EQ(twice.value, EncodableValue(std::int32_t{1})) << "the first answer counts";
  EXPECT_EQ(dropped.kind, Reply::Kind::kNotImplemented) << "a dropped call must not leave the caller waiting";
  EXPECT_EQ(thrown.kind, Reply::Kind::kNotImplemented);
  Reply answered_later = wayvane_test::decode_reply(later->get());
  ASSERT_EQ(answered_later.kind, Reply::Kind::kSuccess);
  EXPECT_EQ(answered_later.value, EncodableValue(true));
  // Zero repeated answers shows the second Success in "twice" never reached the engine.
  EXPECT_EQ(engine_.repeated_answers(), 0u);
}

// A second install on "test" replaces the first handler. Installing null removes the receiver, so
// the engine's empty answer decodes as not-implemented.
TEST_F(MethodChannelTest, HandlerCanBeReplacedAndRemoved) {
  install([](const MethodCall&, std::unique_ptr<MethodResult> result) { result->Success(EncodableValue("first")); });
  install([](const MethodCall&, std::unique_ptr<MethodResult> result) { result->Success(EncodableValue("second")); });
  EXPECT_EQ(engine_.call("test", "any").value, EncodableValue("second"));

  install(nullptr);
  EXPECT_FALSE(engine_.has_receiver("test"));
  EXPECT_EQ(engine_.call("test", "any").kind, Reply::Kind::kNotImplemented);
}

}  // namespace
}  // namespace flutter
