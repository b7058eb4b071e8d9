#pragma once
// The control API's route table and the rejections of requests no route takes.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "api/params.h"
#include "api/reply.h"
#include "api/request.h"
#include "api/respond.h"

namespace helper::api {

using PlainHandler = std::function<void(Respond respond)>;
template <class Params>
using ParamsHandler = std::function<void(Params params, Respond respond)>;
// Also told who sent the request (the owner routes act on behalf of a process).
template <class Params>
using PeerParamsHandler = std::function<void(Params params, std::optional<TcpPeer> peer, Respond respond)>;

// One handler per route; a route without a handler is not served at all (as
// if it were not in the table).
struct Routes {
  PlainHandler ping;                                // GET /ping
  ParamsHandler<StartParams> start;                 // POST /start
  PlainHandler stop;                                // POST /stop
  PlainHandler logs;                                // GET /logs
  PlainHandler pipe_probe;                          // GET /pipe-probe
  PeerParamsHandler<OwnerStartParams> owner_start;  // POST /owner-start
  PeerParamsHandler<OwnerStopParams> owner_stop;    // POST /owner-stop
};

// Fixed rejection texts.
inline constexpr std::string_view kMethodNotAllowedText = "HTTP method not allowed";
inline constexpr std::string_view kUnsupportedMediaTypeText = "The request's content-type is not supported";
inline constexpr std::string_view kBodyReadErrorPrefix = "Request body read error: ";
inline constexpr std::string_view kBodyDeserializeErrorPrefix = "Request body deserialize error: ";

class Router {
 public:
  explicit Router(Routes routes);

  // Answers `request` through `respond`: with the handler of the first route
  // that accepts it, or with the most relevant rejection. Holds no lock.
  void dispatch(const Request& request, Respond respond) const;

 private:
  struct Table;
  std::shared_ptr<const Table> table_;
};

// The first segment of the target's path: the text between the leading slash
// and the next slash, "?" or the end, byte for byte (no percent-decoding).
std::string_view first_path_segment(std::string_view target);

}  // namespace helper::api
