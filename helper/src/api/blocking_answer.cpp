#include "api/blocking_answer.h"

#include <atomic>
#include <memory>

namespace helper::api {
namespace {

// Answers exactly once: with the work's reply, or with the failure reply when
// the last reference goes away before that.
class PendingAnswer {
 public:
  PendingAnswer(Respond respond, std::function<Reply()> failed)
      : respond_(std::move(respond)), failed_(std::move(failed)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() { fail(); }

  void answer(Reply reply) {
    if (!answered_.exchange(true)) respond_(std::move(reply));
  }
  void fail() noexcept {
    if (answered_.exchange(true)) return;
    try {
      respond_(failed_());
    } catch (...) {
      // Respond answers 500 itself once its last copy goes.
    }
  }

 private:
  Respond respond_;
  std::function<Reply()> failed_;
  std::atomic<bool> answered_{false};
};

}  // namespace

void answer_from_blocking_task(const RunBlocking& run_blocking, Respond respond, std::function<Reply()> work,
                               std::function<Reply()> failed) {
  auto pending = std::make_shared<PendingAnswer>(std::move(respond), std::move(failed));
  try {
    run_blocking([pending, work = std::move(work)]() noexcept {
      try {
        pending->answer(work());
      } catch (...) {
        pending->fail();
      }
    });
  } catch (...) {
    pending->fail();
  }
}

}  // namespace helper::api
