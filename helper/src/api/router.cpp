#include "api/router.h"

#include <optional>
#include <string>
#include <vector>

#include "api/media_type.h"
#include "api/params_reader.h"

namespace helper::api {
namespace {

// How relevant a rejection is: a not-found is outranked by anything, then a
// method-not-allowed; among the rest the higher status wins.
enum class Rank { NotFound, MethodNotAllowed, Other };

struct Rejection {
  Rank rank;
  unsigned status;
  std::string body;
};

bool outranks(const Rejection& a, const Rejection& b) {
  if (a.rank != b.rank) return a.rank > b.rank;
  return a.status > b.status;
}

Reply to_reply(Rejection rejection) {
  if (rejection.rank == Rank::NotFound) return Reply{404, {}, {}};
  if (rejection.rank == Rank::MethodNotAllowed) return status_text_reply(405, std::string(kMethodNotAllowedText));
  return status_text_reply(rejection.status, std::move(rejection.body));
}

// Nothing when the route took the request and its handler runs.
using Outcome = std::optional<Rejection>;
using Accept = std::function<Outcome(const Request&, const Respond&)>;

struct RouteEntry {
  std::string_view method;
  std::string_view name;
  Accept accept;
};

template <class Handler, class... Args>
void run_handler(const Handler& handler, const Respond& respond, Args&&... args) {
  try {
    handler(std::forward<Args>(args)..., respond);
  } catch (...) {
    // A handler that throws still answers; the 500 is ignored if it had.
    respond(Reply{500, {}, {}});
  }
}

Accept plain(PlainHandler handler) {
  return [handler = std::move(handler)](const Request&, const Respond& respond) -> Outcome {
    run_handler(handler, respond);
    return std::nullopt;
  };
}

template <class Params>
void run_params_handler(const ParamsHandler<Params>& handler, const Respond& respond, Params params,
                        const std::optional<TcpPeer>&) {
  run_handler(handler, respond, std::move(params));
}

template <class Params>
void run_params_handler(const PeerParamsHandler<Params>& handler, const Respond& respond, Params params,
                        const std::optional<TcpPeer>& peer) {
  run_handler(handler, respond, std::move(params), peer);
}

// What a JSON route does with the body once it has it: a rejection, or the
// handler runs.
template <class Params, class Handler>
Outcome take_json_body(const Handler& handler, ReadResult<Params> (*read)(std::string_view), const RequestBody& body,
                       const std::optional<TcpPeer>& peer, const Respond& respond) {
  switch (body.state) {
    case RequestBody::State::TooLarge:
      return Rejection{Rank::Other, 413,
                       "Request body too large: the limit is " + std::to_string(kMaxRequestBodyBytes) + " bytes"};
    case RequestBody::State::Failed:
      return Rejection{Rank::Other, 400, std::string(kBodyReadErrorPrefix) + body.error};
    case RequestBody::State::Complete:
      break;
  }
  ReadResult<Params> params = read(body.bytes);
  if (!params) {
    return Rejection{Rank::Other, 400, std::string(kBodyDeserializeErrorPrefix) + params.error()};
  }
  run_params_handler<Params>(handler, respond, std::move(*params), peer);
  return std::nullopt;
}

template <class Params, class Handler>
Accept with_json_body(Handler handler, ReadResult<Params> (*read)(std::string_view)) {
  return [handler = std::move(handler), read](const Request& request, const Respond& respond) -> Outcome {
    if (request.content_type && !is_json_media_type(*request.content_type)) {
      return Rejection{Rank::Other, 415, std::string(kUnsupportedMediaTypeText)};
    }
    if (!request.read_body) return take_json_body<Params>(handler, read, request.body, request.peer, respond);
    // The route has taken the request: only one route matches a method and a
    // path, and its body rejections outrank every other route's, so they can
    // be answered as soon as the body has been read.
    request.read_body([handler, read, respond, peer = request.peer](RequestBody body) {
      if (Outcome rejection = take_json_body<Params>(handler, read, body, peer, respond)) {
        respond(to_reply(std::move(*rejection)));
      }
    });
    return std::nullopt;
  };
}

std::vector<RouteEntry> build_table(const Routes& routes) {
  std::vector<RouteEntry> table;
  auto add = [&](std::string_view method, std::string_view name, bool present, auto make_accept) {
    if (present) table.push_back(RouteEntry{method, name, make_accept()});
  };
  add("GET", "ping", bool(routes.ping), [&] { return plain(routes.ping); });
  add("POST", "start", bool(routes.start), [&] { return with_json_body(routes.start, read_start_params); });
  add("POST", "stop", bool(routes.stop), [&] { return plain(routes.stop); });
  add("GET", "logs", bool(routes.logs), [&] { return plain(routes.logs); });
  add("GET", "pipe-probe", bool(routes.pipe_probe), [&] { return plain(routes.pipe_probe); });
  add("POST", "owner-start", bool(routes.owner_start),
      [&] { return with_json_body(routes.owner_start, read_owner_start_params); });
  add("POST", "owner-stop", bool(routes.owner_stop),
      [&] { return with_json_body(routes.owner_stop, read_owner_stop_params); });
  return table;
}

}  // namespace

// Built once per router and shared by every request.
struct Router::Table {
  std::vector<RouteEntry> entries;
};

std::string_view first_path_segment(std::string_view target) {
  if (target.empty()) return {};
  // An absolute-form target ("http://host/ping") names its path after the authority.
  if (!target.empty() && target.front() != '/') {
    std::size_t scheme = target.find("://");
    if (scheme == std::string_view::npos) return {};
    std::size_t path = target.find('/', scheme + 3);
    if (path == std::string_view::npos) return {};
    target.remove_prefix(path);
  }
  target.remove_prefix(1);
  std::size_t end = target.find_first_of("/?#");
  return target.substr(0, end);
}

Router::Router(Routes routes) : table_(std::make_shared<Table>(Table{build_table(routes)})) {}

void Router::dispatch(const Request& request, Respond respond) const {
  const std::string_view segment = first_path_segment(request.target);
  Rejection best{Rank::NotFound, 404, {}};
  for (const RouteEntry& route : table_->entries) {
    Outcome outcome;
    if (request.method != route.method) {
      outcome = Rejection{Rank::MethodNotAllowed, 405, {}};
    } else if (segment != route.name) {
      outcome = Rejection{Rank::NotFound, 404, {}};
    } else {
      outcome = route.accept(request, respond);
      if (!outcome) return;
    }
    if (outranks(*outcome, best)) best = std::move(*outcome);
  }
  respond(to_reply(std::move(best)));
}

}  // namespace helper::api
