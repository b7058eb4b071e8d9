#pragma once
// In-memory named pipes with the first-instance rule, bounded reads on both
// ends and scriptable failures, stalls and a tampering echo side.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/named_pipes.h"

namespace helper::testing {

class FakeNamedPipes final : public os::NamedPipes {
 public:
  FakeNamedPipes();
  ~FakeNamedPipes() override;

  // --- os::NamedPipes
  os::Result<std::unique_ptr<os::PipeListener>> create_listener(const std::string& path) override;
  os::Result<std::unique_ptr<os::PipeEnd>> open_client(const std::string& path) override;
  os::Result<void> wait_available(const std::string& path, std::chrono::milliseconds timeout) override;

  // --- scripting (0: the call works)
  void fail_create(std::uint32_t code);
  void fail_set_nonblocking(std::uint32_t code);
  void fail_open(std::uint32_t code);
  // Every open finds the pipe busy; waits for it run out their time-out.
  void always_busy(bool busy);
  // accept() waits until release_accept().
  void stall_accept();
  void release_accept();
  // The listener's reads never see data: they run out their time-out.
  void silence_server(bool silent);
  // Changes the bytes of each write by the listener.
  void tamper_server_writes(std::function<void(std::string& bytes)> tamper);

  // --- what happened
  bool exists(const std::string& path) const;
  // Every time-out a read, write or wait was given.
  std::vector<std::chrono::milliseconds> timeouts() const;
  // The bytes the listener has read, over all connections.
  std::string server_received() const;

  struct Pipe;

 private:
  friend class FakePipeListener;
  friend class FakeClientEnd;
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace helper::testing
