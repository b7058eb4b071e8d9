/*
 * Simulates named-pipe instances in memory. create_listener registers a Pipe under its path and
 * returns a FakePipeListener; open_client marks that Pipe connected and returns a FakeClientEnd,
 * and the two ends pass bytes through the Pipe's two strings. Every end shares one State with the
 * factory through shared_ptr, so its mutex, condition variable and scripted failures, stalls and
 * tampering stay valid while any end lives. Blocking reads, accept and wait_available wait on that
 * condition variable, and writes, closes and scripting changes that can unblock them notify it.
 */
#include "fakes/fake_named_pipes.h"

#include <algorithm>
#include <cstring>

namespace helper::testing {

// One pipe instance: a byte stream each way between the listener and a client.
struct FakeNamedPipes::Pipe {
  // Bytes the client wrote that the listener has not yet read; to_client is the reverse direction.
  std::string to_server;
  std::string to_client;
  bool client_connected = false;
  // client_closed and server_closed are set by the end destructors and turn empty reads on the
  // other side into broken-pipe errors.
  bool client_closed = false;
  bool server_closed = false;
};

struct FakeNamedPipes::State {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::shared_ptr<Pipe>> pipes;
  std::uint32_t create_error = 0;
  std::uint32_t nonblocking_error = 0;
  std::uint32_t open_error = 0;
  bool always_busy = false;
  bool accept_stalled = false;
  bool server_silent = false;
  std::function<void(std::string&)> tamper;
  // Each read, write and wait_available appends its time-out here, even writes, which never wait.
  std::vector<std::chrono::milliseconds> timeouts;
  std::string server_received;

  // Waits (mutex held through `lock`) until `ready` or `timeout`; false on time-out.
  template <class Ready>
  bool wait(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout, Ready ready) {
    // The time-out is recorded before waiting; wait_for with a predicate returns the predicate's
    // value, so readiness reached right at the deadline still counts as ready.
    timeouts.push_back(timeout);
    return changed.wait_for(lock, timeout, ready);
  }
};

namespace {

// Moves up to size bytes off the front of the stream: 10 queued with size 4 returns 4 and leaves
// 6.
os::Result<std::size_t> take(std::string& from, char* buffer, std::size_t size) {
  const std::size_t got = std::min(size, from.size());
  std::memcpy(buffer, from.data(), got);
  from.erase(0, got);
  return got;
}

}  // namespace

class FakePipeListener final : public os::PipeListener {
 public:
  FakePipeListener(std::shared_ptr<FakeNamedPipes::State> state, std::string path,
                   std::shared_ptr<FakeNamedPipes::Pipe> pipe)
      : state_(std::move(state)), path_(std::move(path)), pipe_(std::move(pipe)) {}
  ~FakePipeListener() override {
    std::lock_guard lock(state_->mutex);
    pipe_->server_closed = true;
    auto found = state_->pipes.find(path_);
    // The path entry is removed only if it still holds this pipe, so a newer listener created at
    // the same path keeps its registration.
    if (found != state_->pipes.end() && found->second == pipe_) state_->pipes.erase(found);
    // Waking waiters lets a client read see server_closed and fail with a broken pipe.
    state_->changed.notify_all();
  }

  os::Result<std::size_t> read(char* buffer, std::size_t size, std::chrono::milliseconds timeout) override {
    std::unique_lock lock(state_->mutex);
    bool ready = state_->wait(
        lock, timeout, [&] { return !state_->server_silent && (!pipe_->to_server.empty() || pipe_->client_closed); });
    if (!ready) return unexpected(os::make_error(os::kErrorWaitTimeout));
    // Ready with nothing queued means the client closed, so this is a broken pipe rather than an
    // empty read.
    if (pipe_->to_server.empty()) return unexpected(os::make_error(os::kErrorBrokenPipe));
    // Only the bytes actually read are logged, matching what take removes.
    state_->server_received.append(pipe_->to_server.substr(0, std::min(size, pipe_->to_server.size())));
    return take(pipe_->to_server, buffer, size);
  }

  os::Result<std::size_t> write(const char* bytes, std::size_t size, std::chrono::milliseconds timeout) override {
    std::lock_guard lock(state_->mutex);
    state_->timeouts.push_back(timeout);
    if (pipe_->client_closed) return unexpected(os::make_error(os::kErrorNoData));
    std::string chunk(bytes, size);
    // Tampering changes what the client receives, yet the caller is still told the full original
    // size was written.
    if (state_->tamper) state_->tamper(chunk);
    pipe_->to_client += chunk;
    state_->changed.notify_all();
    return size;
  }

  os::Result<void> set_nonblocking() override {
    std::lock_guard lock(state_->mutex);
    if (state_->nonblocking_error != 0) return unexpected(os::make_error(state_->nonblocking_error));
    return {};
  }
  os::Result<void> set_blocking() override { return {}; }

  os::Result<void> accept() override {
    std::unique_lock lock(state_->mutex);
    // This wait has no time-out; it returns only after release_accept, or at once when accept is
    // not stalled.
    state_->changed.wait(lock, [&] { return !state_->accept_stalled; });
    if (!pipe_->client_connected) return unexpected(os::make_error(os::kErrorPipeListening));
    // A client that wrote and then closed still counts as accepted while its bytes are unread.
    if (pipe_->client_closed && pipe_->to_server.empty()) return unexpected(os::make_error(os::kErrorNoData));
    return {};
  }

  os::Result<void> disconnect() override {
    std::lock_guard lock(state_->mutex);
    if (!pipe_->client_connected) return unexpected(os::make_error(os::kErrorPipeNotConnected));
    pipe_->client_connected = false;
    // Clearing both flags lets a new client open this same instance; bytes left queued in either
    // direction stay.
    pipe_->client_closed = false;
    return {};
  }

 private:
  std::shared_ptr<FakeNamedPipes::State> state_;
  std::string path_;
  std::shared_ptr<FakeNamedPipes::Pipe> pipe_;
};

class FakeClientEnd final : public os::PipeEnd {
 public:
  FakeClientEnd(std::shared_ptr<FakeNamedPipes::State> state, std::shared_ptr<FakeNamedPipes::Pipe> pipe)
      : state_(std::move(state)), pipe_(std::move(pipe)) {}
  ~FakeClientEnd() override {
    std::lock_guard lock(state_->mutex);
    pipe_->client_closed = true;
    state_->changed.notify_all();
  }

  os::Result<std::size_t> read(char* buffer, std::size_t size, std::chrono::milliseconds timeout) override {
    std::unique_lock lock(state_->mutex);
    bool ready = state_->wait(lock, timeout, [&] { return !pipe_->to_client.empty() || pipe_->server_closed; });
    if (!ready) return unexpected(os::make_error(os::kErrorWaitTimeout));
    if (pipe_->to_client.empty()) return unexpected(os::make_error(os::kErrorBrokenPipe));
    return take(pipe_->to_client, buffer, size);
  }

  os::Result<std::size_t> write(const char* bytes, std::size_t size, std::chrono::milliseconds timeout) override {
    std::lock_guard lock(state_->mutex);
    state_->timeouts.push_back(timeout);
    if (pipe_->server_closed) return unexpected(os::make_error(os::kErrorNoData));
    pipe_->to_server.append(bytes, size);
    state_->changed.notify_all();
    return size;
  }

 private:
  std::shared_ptr<FakeNamedPipes::State> state_;
  std::shared_ptr<FakeNamedPipes::Pipe> pipe_;
};

FakeNamedPipes::FakeNamedPipes() : state_(std::make_shared<State>()) {}
FakeNamedPipes::~FakeNamedPipes() = default;

os::Result<std::unique_ptr<os::PipeListener>> FakeNamedPipes::create_listener(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  if (state_->create_error != 0) return unexpected(os::make_error(state_->create_error));
  // The first-instance rule (which Wine ignores).
  if (state_->pipes.count(path) != 0) return unexpected(os::make_error(os::kErrorAccessDenied));
  auto pipe = std::make_shared<Pipe>();
  state_->pipes[path] = pipe;
  return std::unique_ptr<os::PipeListener>(new FakePipeListener(state_, path, pipe));
}

os::Result<std::unique_ptr<os::PipeEnd>> FakeNamedPipes::open_client(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  if (state_->open_error != 0) return unexpected(os::make_error(state_->open_error));
  if (state_->always_busy) return unexpected(os::make_error(os::kErrorPipeBusy));
  auto found = state_->pipes.find(path);
  if (found == state_->pipes.end()) return unexpected(os::make_error(os::kErrorFileNotFound));
  // An instance takes one client at a time; a second open finds it busy until disconnect.
  if (found->second->client_connected) return unexpected(os::make_error(os::kErrorPipeBusy));
  found->second->client_connected = true;
  state_->changed.notify_all();
  return std::unique_ptr<os::PipeEnd>(new FakeClientEnd(state_, found->second));
}

// The path is ignored: the wait ends as soon as always_busy is off, otherwise after the full
// time-out with a semaphore time-out error.
os::Result<void> FakeNamedPipes::wait_available(const std::string&, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  if (state_->wait(lock, timeout, [&] { return !state_->always_busy; })) return {};
  return unexpected(os::make_error(os::kErrorSemTimeout));
}

void FakeNamedPipes::fail_create(std::uint32_t code) {
  std::lock_guard lock(state_->mutex);
  state_->create_error = code;
}
void FakeNamedPipes::fail_set_nonblocking(std::uint32_t code) {
  std::lock_guard lock(state_->mutex);
  state_->nonblocking_error = code;
}
void FakeNamedPipes::fail_open(std::uint32_t code) {
  std::lock_guard lock(state_->mutex);
  state_->open_error = code;
}
void FakeNamedPipes::always_busy(bool busy) {
  std::lock_guard lock(state_->mutex);
  state_->always_busy = busy;
  // Notifying wakes wait_available calls so that turning busy off ends them early.
  state_->changed.notify_all();
}
void FakeNamedPipes::stall_accept() {
  std::lock_guard lock(state_->mutex);
  state_->accept_stalled = true;
}
void FakeNamedPipes::release_accept() {
  std::lock_guard lock(state_->mutex);
  state_->accept_stalled = false;
  state_->changed.notify_all();
}
void FakeNamedPipes::silence_server(bool silent) {
  std::lock_guard lock(state_->mutex);
  state_->server_silent = silent;
  state_->changed.notify_all();
}
void FakeNamedPipes::tamper_server_writes(std::function<void(std::string&)> tamper) {
  std::lock_guard lock(state_->mutex);
  state_->tamper = std::move(tamper);
}

bool FakeNamedPipes::exists(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  return state_->pipes.count(path) != 0;
}
std::vector<std::chrono::milliseconds> FakeNamedPipes::timeouts() const {
  std::lock_guard lock(state_->mutex);
  return state_->timeouts;
}
std::string FakeNamedPipes::server_received() const {
  std::lock_guard lock(state_->mutex);
  return state_->server_received;
}

}  // namespace helper::testing
