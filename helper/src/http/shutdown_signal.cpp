/*
 * Links one sender and one receiver through a shared state whose flag is set once under a mutex.
 * The stored callback runs outside the lock, so it may take locks or fire other channels. The
 * sender signals when fired, when destroyed and when overwritten by move assignment; a moved-from
 * sender holds no state and signals nothing.
 */
#include "http/shutdown_signal.h"

#include <mutex>

namespace helper::http {
namespace detail {

struct ShutdownState {
  std::mutex mutex;
  bool signalled = false;
  std::function<void()> on_signal;

  void signal() {
    std::function<void()> callback;
    {
      std::lock_guard lock(mutex);
      if (signalled) return;
      signalled = true;
      // Taking the callback out leaves nothing stored, so the state cannot run it a second time.
      callback = std::move(on_signal);
    }
    if (callback) callback();
  }
};

}  // namespace detail

ShutdownSender& ShutdownSender::operator=(ShutdownSender&& other) noexcept {
  if (this != &other) {
    if (state_) state_->signal();
    state_ = std::move(other.state_);
  }
  return *this;
}

ShutdownSender::~ShutdownSender() {
  if (state_) state_->signal();
}

void ShutdownSender::fire() && {
  auto state = std::move(state_);
  if (state) state->signal();
}

void ShutdownReceiver::on_signal(std::function<void()> on_signal) && {
  auto state = std::move(state_);
  if (!state) return;
  {
    std::lock_guard lock(state->mutex);
    if (!state->signalled) {
      state->on_signal = std::move(on_signal);
      return;
    }
  }
  // The signal came first: the callback runs here on the receiver's thread, after the lock is
  // released.
  on_signal();
}

bool ShutdownReceiver::signalled() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->signalled;
}

std::pair<ShutdownSender, ShutdownReceiver> make_shutdown_channel() {
  auto state = std::make_shared<detail::ShutdownState>();
  return {ShutdownSender(state), ShutdownReceiver(state)};
}

}  // namespace helper::http
