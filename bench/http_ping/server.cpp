// The control API's real listener and router, serving GET /ping natively for
// the benchmark: http_ping_server <port> [workers]. Runs until SIGINT/SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "api/ping_handler.h"
#include "http/http_server.h"
#include "http/runtime.h"

int main(int argc, char** argv) {
  using namespace helper;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <port> [workers]\n", argv[0]);
    return 2;
  }
  // Blocked before any thread starts, so that only sigwait below sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // atoi gives 0 for non-numeric text, and the cast keeps only the low 16 bits.
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  http::Runtime::Options options;
  // Without a second argument the Options default worker count stays.
  if (argc > 2) options.workers = static_cast<std::size_t>(std::atoi(argv[2]));

  auto runtime = http::Runtime::create(options);
  if (!runtime) {
    std::fprintf(stderr, "runtime: %s\n", runtime.error().c_str());
    return 1;
  }
  api::Routes routes;
  // Fixed values, so every /ping answer is the same and only the serving path is measured.
  routes.ping = api::make_ping_handler(std::string(64, 'a'), [] { return std::uint64_t{4}; });
  auto server = http::HttpServer::bind(**runtime, port, std::make_shared<const api::Router>(std::move(routes)));
  if (!server) {
    std::fprintf(stderr, "bind 127.0.0.1:%u failed: %s\n", port, server.error().c_str());
    return 1;
  }
  // The sender stays here to trigger shutdown; the receiver goes to serve.
  auto [sender, receiver] = http::make_shutdown_channel();
  std::promise<void> drained;
  (*server)->serve(std::move(receiver), [&] { drained.set_value(); });
  // Prints the port the server reports rather than the argument.
  std::printf("listening on 127.0.0.1:%u with %zu workers\n", (*server)->port(), options.workers);
  std::fflush(stdout);

  int received = 0;
  // Blocks this thread until SIGINT or SIGTERM arrives.
  sigwait(&signals, &received);

  // The server is told to stop first, its drain is awaited, and only then is the runtime shut down
  // beneath it.
  std::move(sender).fire();
  drained.get_future().wait();
  (*runtime)->shutdown();
  return 0;
}
