#include "os/named_thread.h"

#include <exception>

#include "os/thread_name.h"

namespace helper::os {

ThreadStartResult start_named_thread(std::string name, std::function<void()> body) {
  // Any failure to start (no thread left, no memory for its state) is the
  // caller's to record; nothing may escape into code that has already
  // promised the thread's work to someone.
  try {
    return std::thread([name = std::move(name), body = std::move(body)] {
      os::set_current_thread_name(name);
      body();
    });
  } catch (const std::exception& error) {
    return unexpected(std::string(error.what()));
  } catch (...) {
    return unexpected(std::string("thread could not be started"));
  }
}

}  // namespace helper::os
