/*
 * Decides whether the process behind a CoreIdentity may be killed, and kills it only after its
 * creation time, image path and file digest all match and the creation time is read again. Any
 * check that cannot be made falls back to waiting for an exit until one shared deadline, so an
 * unverified process is never terminated. word gives each result its log text, and
 * comparable_image_path puts both paths into one form before they are compared.
 */
#include "core/identity_termination.h"

#include "core/hash_jobs.h"
#include "core/liveness.h"
#include "core/termination.h"
#include "os/text_case.h"

namespace helper::core {

std::string_view word(IdentityTerminationResult result) {
  switch (result) {
    case IdentityTerminationResult::Reclaimed:
      return "reclaimed";
    case IdentityTerminationResult::NotFound:
      return "notFound";
    case IdentityTerminationResult::NotOurCore:
      return "notOurCore";
    case IdentityTerminationResult::Unverifiable:
      return "unverifiable";
    case IdentityTerminationResult::ExitNotConfirmed:
      return "exitNotConfirmed";
  }
  return "unverifiable";
}

std::string comparable_image_path(std::string_view path) {
  constexpr std::string_view kLongPrefix = "\\\\?\\";
  if (path.substr(0, kLongPrefix.size()) == kLongPrefix) path.remove_prefix(kLongPrefix.size());
  return os::to_lower_case(path);
}

IdentityTerminationResult terminate_core_by_identity(const CoreContext& context, const CoreIdentity& identity,
                                                     Duration budget) {
  using Result = IdentityTerminationResult;
  const TimePoint deadline = context.clock.steady_now() + budget;

  bool may_terminate = true;
  // Without terminate access, only the creation-time comparison runs; after that the process can
  // only be waited on.
  auto opened = context.processes.open(identity.pid,
                                       os::kSynchronize | os::kProcessQueryLimitedInformation | os::kProcessTerminate);
  if (!opened) {
    may_terminate = false;
    opened = context.processes.open(identity.pid, os::kSynchronize | os::kProcessQueryLimitedInformation);
  }
  if (!opened) {
    return check_liveness(context.processes, identity.pid, identity.start_time) == Liveness::Gone
               ? Result::NotFound
               : Result::Unverifiable;
  }
  os::ProcessHandle& process = **opened;

  // Where the checks cannot go on: an exit before the deadline means the core
  // is gone; anything else leaves it unverified.
  auto fallback = [&] {
    return wait_for_exit_until(context, process, deadline) ? Result::NotFound : Result::Unverifiable;
  };

  auto created = process.creation_time();
  // A different creation time means the pid now names another process, so the core itself is gone.
  if (created && *created != identity.start_time) return Result::NotFound;
  if (!created || !may_terminate) return fallback();

  auto image = process.image_path();
  if (!image) return fallback();
  if (comparable_image_path(*image) != comparable_image_path(identity.canonical_path)) return Result::NotOurCore;

  // The hash gets only what is left of the single deadline, so opening, hashing and waiting
  // together stay within the budget.
  DigestOutcome digest = bounded_file_digest(context, *image, time_left(context.clock, deadline));
  if (digest.kind != DigestOutcome::Kind::Digest) return fallback();
  if (!is_accepted_digest(context, digest.digest())) return Result::NotOurCore;

  // The pid must still name the process that was verified.
  auto created_again = process.creation_time();
  if (!created_again || *created_again != *created) return fallback();

  if (process.terminate(1)) {
    // With 100 ms left the wait is raised to 300 ms; with 5 s left it is cut to 1500 ms.
    Duration wait = clamp_budget(time_left(context.clock, deadline), kReclaimWaitFloor, kReclaimWaitCap);
    auto exited = process.wait(wait_milliseconds(wait));
    return exited && *exited ? Result::Reclaimed : Result::ExitNotConfirmed;
  }
  // Termination failed, but an exit seen before the deadline still counts as gone.
  return wait_for_exit_until(context, process, deadline) ? Result::NotFound : Result::ExitNotConfirmed;
}

}  // namespace helper::core
