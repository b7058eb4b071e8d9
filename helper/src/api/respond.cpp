/*
 * All copies of a Respond share one State. The atomic flag lets only the first reply reach the
 * sink, and if no reply came, the State's destructor sends 500.
 */
#include "api/respond.h"

#include <atomic>

namespace helper::api {

struct Respond::State {
  explicit State(Sink sink) : sink(std::move(sink)) {}
  ~State() {
    if (!replied.exchange(true)) sink(Reply{500, {}, {}});
  }
  Sink sink;
  std::atomic<bool> replied{false};
};

Respond::Respond(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

void Respond::operator()(Reply reply) const {
  if (state_->replied.exchange(true)) return;
  state_->sink(std::move(reply));
}

}  // namespace helper::api
