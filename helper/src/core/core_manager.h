#pragma once
// Everything the commands use from the core manager.
//
// The file whose digest passed the gate must be the file that runs: the digest
// keeps the executable open (HeldExecutable) so that nobody can change it, and
// the start takes that held file. Keep the hashed result alive until the start.
//
// v1 /start:
//   auto hashed = file_digest(context.files, path);          // outside the lock
//   std::string digest = hashed ? (*hashed)->digest() : "";  // "" when unreadable or locked by a writer
//   if (!is_accepted_digest(context, digest)) -> digest refusal
//   LockedSlot slot = lock_core_slot();
//   if (is_owner_held(slot)) -> refusal
//   V1StopResult stopped = stop_and_clear_core_child(slot);
//   if (!stopped.cleared) -> reply stopped.failure_text (the old core is still held)
//   take_owner_record(slot, false);
//   auto child = spawn_core(context, **hashed, arg);
//   start_stderr_mirror(context, *child); install_core(slot, std::move(*child), std::nullopt);
//
// owner-start: bounded_file_digest(context, path, budget) gives a DigestOutcome
// whose `executable` is held; its identity's canonicalPath is
// resolve_canonical_path(*outcome.executable) (the held file, never a second
// open of the path); pass *outcome.executable to launch_core.

#include "core/accepted_digest.h"
#include "core/boot_epoch.h"
#include "core/core_context.h"
#include "core/core_identity.h"
#include "core/core_slot.h"
#include "core/file_digest.h"
#include "core/hash_jobs.h"
#include "core/identity_termination.h"
#include "core/launch.h"
#include "core/liveness.h"
#include "core/stderr_mirror.h"
#include "core/termination.h"
