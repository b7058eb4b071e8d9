#pragma once
// How a handler answers: exactly once, from any thread, now or later.

#include <functional>
#include <memory>

#include "api/reply.h"

namespace helper::api {

class Respond {
 public:
  using Sink = std::function<void(Reply)>;

  explicit Respond(Sink sink);

  // Sends `reply`; every call after the first is ignored.
  void operator()(Reply reply) const;

  // When the last copy goes away without a reply (a handler that failed or
  // forgot), the client gets 500 with an empty body rather than no answer.
 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace helper::api
