#pragma once
// A one-shot signal without a value, from the control handler's thread to the
// listener. The receiver wakes when the sender fires, and also when the sender
// is dropped unfired, since nothing could stop the listener after that.

#include <functional>
#include <memory>
#include <utility>

namespace helper::http {

namespace detail {
struct ShutdownState;
}

class ShutdownSender {
 public:
  ShutdownSender(ShutdownSender&&) noexcept = default;
  ShutdownSender& operator=(ShutdownSender&& other) noexcept;
  ~ShutdownSender();

  // Wakes the receiver. Consumes the sender.
  void fire() &&;

 private:
  friend std::pair<ShutdownSender, class ShutdownReceiver> make_shutdown_channel();
  explicit ShutdownSender(std::shared_ptr<detail::ShutdownState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ShutdownState> state_;
};

class ShutdownReceiver {
 public:
  // Runs `on_signal` once, when the signal arrives, on the thread that fires
  // it (at once, on this thread, when it has already arrived).
  void on_signal(std::function<void()> on_signal) &&;
  bool signalled() const;

 private:
  friend std::pair<ShutdownSender, ShutdownReceiver> make_shutdown_channel();
  explicit ShutdownReceiver(std::shared_ptr<detail::ShutdownState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ShutdownState> state_;
};

std::pair<ShutdownSender, ShutdownReceiver> make_shutdown_channel();

}  // namespace helper::http
