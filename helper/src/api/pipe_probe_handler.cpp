/*
 * Runs each probe through the blocking runner and answers with the result's JSON. If the probe
 * throws, the join-failure result is answered in its place, so the client still gets JSON rather
 * than no reply.
 */
#include "api/pipe_probe_handler.h"

namespace helper::api {

Reply pipe_probe_reply(const pipe_probe::PipeProbeResult& result) {
  std::optional<std::string> json = pipe_probe::pipe_probe_json(result);
  if (!json) return Reply{500, {}, ""};
  return json_text_reply(std::move(*json));
}

PlainHandler make_pipe_probe_handler(BlockingRunner run_blocking, std::function<pipe_probe::PipeProbeResult()> probe) {
  return [run_blocking = std::move(run_blocking), probe = std::move(probe)](Respond respond) {
    // The task owns its own copies of the probe and of respond. respond is answered from the
    // blocking thread once the run has finished.
    run_blocking([probe, respond] {
      pipe_probe::PipeProbeResult result;
      try {
        result = probe();
      } catch (...) {
        result = pipe_probe::join_failure_probe_result();
      }
      respond(pipe_probe_reply(result));
    });
  };
}

}  // namespace helper::api
