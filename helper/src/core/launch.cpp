/*
 * Turns a held, hashed executable into a running core. launch_core checks that the requester is
 * alive and that the deadline has not passed. spawn_core then starts the file through a path
 * derived from its handle's final path. The child's pid and creation time become its identity. A
 * child whose creation time cannot be read is terminated within a clamped budget, and it is kept
 * only if its exit is not confirmed.
 */
#include "core/launch.h"

#include "common/utf8.h"
#include "core/launch_image.h"
#include "core/liveness.h"
#include "core/stderr_mirror.h"
#include "core/termination.h"

namespace helper::core {

std::string resolve_canonical_path(const HeldExecutable& executable) {
  const os::Result<std::string>& final_path = executable.final_path();
  // The requested path stands in when the final path is unreadable or not valid UTF-8, so the
  // result is never empty of a path.
  if (!final_path || !is_valid_utf8(*final_path)) return executable.path();
  return *final_path;
}

os::Result<CoreChild> spawn_core(const CoreContext& context, const HeldExecutable& executable, const std::string& arg) {
  // The image is the held file itself, found through its handle, so that no
  // file put in its place under the requested path can be started instead.
  const os::Result<std::string>& final_path = executable.final_path();
  if (!final_path) {
    return unexpected(os::Error{final_path.error().code,
                                "final path of the hashed executable unreadable: " + final_path.error().text});
  }
  auto image = launch_image_path(*final_path);
  if (!image) return unexpected(os::Error{kRefusedImageError, image.error()});
  // The requested path is what the child sees as its program; the image, derived from the handle,
  // is what the process start opens.
  os::SpawnRequest request{executable.path(), std::move(*image), arg};
  auto spawned = context.processes.spawn(request);
  if (!spawned) return unexpected(spawned.error());
  return CoreChild{std::move(spawned->process), std::move(spawned->stderr_read)};
}

LaunchOutcome launch_core(LockedSlot& slot, std::uint32_t requester_pid, std::uint64_t requester_start_time,
                          TimePoint deadline, const HeldExecutable& executable, const std::string& arg,
                          const std::string& canonical_path) {
  const CoreContext& context = slot.context();
  LaunchOutcome outcome;
  // Anything but Alive, Unknown included, refuses the spawn.
  if (check_liveness(context.processes, requester_pid, requester_start_time) != Liveness::Alive) {
    outcome.error = kRequesterExitedBeforeSpawn;
    return outcome;
  }
  if (context.clock.steady_now() >= deadline) {
    outcome.error = kDeadlineExceededBeforeSpawn;
    return outcome;
  }
  auto spawned = spawn_core(context, executable, arg);
  if (!spawned) {
    outcome.error = spawned.error().text;
    return outcome;
  }
  CoreChild child = std::move(*spawned);
  const std::uint32_t pid = child.process->id();
  auto created = child.process->creation_time();
  // Only a child with a readable creation time gets a stderr mirror and an identity.
  if (created) {
    start_stderr_mirror(context, child);
    outcome.result = LaunchResult::Launched;
    outcome.child = std::move(child);
    outcome.identity = CoreIdentity{pid, *created, canonical_path};
    return outcome;
  }

  // A core that cannot be named cannot be reached by a later helper: end it.
  outcome.error = kSpawnIdentityUnavailable;
  Duration budget = clamp_budget(time_left(context.clock, deadline), kIdentityLossBudgetFloor, kIdentityLossBudgetCap);
  outcome.identity_unavailable = terminate_and_wait(context, *child.process, budget);
  if (outcome.identity_unavailable->confirmed_exit()) {
    outcome.result = LaunchResult::IdentityLostChildGone;
  } else {
    // A child not confirmed gone stays with the caller, so its process handle is not dropped while
    // it may still run.
    outcome.result = LaunchResult::IdentityLostChildKept;
    outcome.child = std::move(child);
  }
  return outcome;
}

}  // namespace helper::core
