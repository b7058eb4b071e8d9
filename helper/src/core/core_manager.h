#pragma once
// Everything the commands use from the core manager.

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
