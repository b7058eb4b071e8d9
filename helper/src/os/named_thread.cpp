#include "os/named_thread.h"

#include <system_error>

#include "os/thread_name.h"

namespace helper::os {

ThreadStartResult start_named_thread(std::string name, std::function<void()> body) {
  try {
    return std::thread([name = std::move(name), body = std::move(body)] {
      os::set_current_thread_name(name);
      body();
    });
  } catch (const std::system_error& error) {
    return unexpected(std::string(error.what()));
  }
}

}  // namespace helper::os
