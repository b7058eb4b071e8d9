/*
 * Builds the handlers for the four command routes. On each request a handler passes its command to
 * answer_from_blocking_task, which runs it on the blocking pool and answers its reply, or the
 * failure reply when the task throws or is dropped. The v1 routes fail with a logged plain-text
 * reply; the owner routes fail with the JSON reply from their join-failure functions. Every lambda
 * holds `context` by reference.
 */
#include "api/command_handlers.h"

#include "api/json_reply.h"
#include "api/owner_start_command.h"
#include "api/owner_stop_command.h"
#include "api/v1_start_command.h"
#include "api/v1_stop_command.h"

namespace helper::api {
namespace {

// A v1 client reads an empty body as success, so a command that did not
// complete must say something.
std::function<Reply()> v1_failed(const CommandContext& context, std::string_view command) {
  // `command` is a view; the callers here pass string literals, so it stays valid.
  return [&context, command] {
    std::string text = "helper: v1 /";
    text += command;
    text += " did not complete";
    // The same text is logged and answered, for example "helper: v1 /start did not complete".
    context.core.log(text);
    return text_reply(std::move(text));
  };
}

}  // namespace

ParamsHandler<StartParams> make_start_handler(const CommandContext& context, RunBlocking run_blocking) {
  // run_blocking is moved into the handler once and then passed by reference for every request.
  return [&context, run_blocking = std::move(run_blocking)](StartParams params, Respond respond) {
    answer_from_blocking_task(
        run_blocking, std::move(respond),
        [&context, params = std::move(params)] { return run_v1_start(context, params); }, v1_failed(context, "start"));
  };
}

PlainHandler make_stop_handler(const CommandContext& context, RunBlocking run_blocking) {
  return [&context, run_blocking = std::move(run_blocking)](Respond respond) {
    answer_from_blocking_task(
        run_blocking, std::move(respond), [&context] { return run_v1_stop(context); }, v1_failed(context, "stop"));
  };
}

PeerParamsHandler<OwnerStartParams> make_owner_start_handler(const CommandContext& context, RunBlocking run_blocking) {
  // The optional peer is copied into the work lambda, so it survives after the handler returns.
  return [&context, run_blocking = std::move(run_blocking)](OwnerStartParams params, std::optional<TcpPeer> peer,
                                                            Respond respond) {
    // An owner-start that throws or never runs still answers JSON, built by
    // owner_start_join_failure.
    answer_from_blocking_task(
        run_blocking, std::move(respond),
        [&context, params = std::move(params), peer] { return json_reply(run_owner_start(context, params, peer)); },
        [&context] { return json_reply(owner_start_join_failure(context)); });
  };
}

PeerParamsHandler<OwnerStopParams> make_owner_stop_handler(const CommandContext& context, RunBlocking run_blocking) {
  return [&context, run_blocking = std::move(run_blocking)](OwnerStopParams params, std::optional<TcpPeer> peer,
                                                            Respond respond) {
    // Same shape as owner-start, with owner_stop_join_failure as the fallback.
    answer_from_blocking_task(
        run_blocking, std::move(respond),
        [&context, params = std::move(params), peer] { return json_reply(run_owner_stop(context, params, peer)); },
        [&context] { return json_reply(owner_stop_join_failure(context)); });
  };
}

}  // namespace helper::api
