#pragma once
// The control API's listener: HTTP/1.1 with keep-alive, and HTTP/2 (cleartext,
// prior knowledge) on the same port, told apart by the connection preface.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "api/router.h"
#include "common/expected.h"
#include "http/runtime.h"
#include "http/server_options.h"
#include "http/shutdown_signal.h"

namespace helper::http {

class HttpServer {
 public:
  using Options = ServerOptions;

  // Listens on 127.0.0.1:`port` (0: any free port) and nowhere else. The
  // error is the listener's, as "<system message> (os error N)".
  static Expected<std::unique_ptr<HttpServer>, std::string> bind(Runtime& runtime, std::uint16_t port,
                                                                 std::shared_ptr<const api::Router> router,
                                                                 Options options = {});

  // Closes the listener unless serve() was called.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }

  // Serves on the runtime until `shutdown` arrives, then stops accepting,
  // closes idle connections and those whose request stalls at once (HTTP/2
  // ones get GOAWAY), lets every handler in flight finish without a time
  // limit, and runs `drained` once the last connection has ended. The server
  // object may go away meanwhile.
  void serve(ShutdownReceiver shutdown, std::function<void()> drained);

  // Closes the listener without serving a request.
  void close();

  struct Shared;

 private:
  HttpServer(std::shared_ptr<Shared> shared, std::uint16_t port) : shared_(std::move(shared)), port_(port) {}
  std::shared_ptr<Shared> shared_;
  std::uint16_t port_;
  bool serving_ = false;
};

}  // namespace helper::http
