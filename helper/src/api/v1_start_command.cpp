#include "api/v1_start_command.h"

#include "core/file_digest.h"
#include "core/launch.h"
#include "core/stderr_mirror.h"
#include "core/termination.h"

namespace helper::api {

std::string digest_refusal_text(std::string_view digest, std::string_view accepted) {
  std::string text = "The SHA256 hash of the program requesting execution is: ";
  text += digest;
  text += ". The helper program only allows execution of applications with the SHA256 hash: ";
  text += accepted;
  text += ".";
  return text;
}

std::string v1_refusal_line(std::string_view command, std::string_view session_id, std::uint32_t owner_pid) {
  std::string line = "[ipc-out] [w4b] v1 /";
  line += command;
  line += " refused: slot owned by session ";
  // Any local process picks its session id: a line break in it would start a
  // forged line in helper.log, so control bytes are written as \xHH.
  for (const char c : session_id) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      line += c;
      continue;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    line += "\\x";
    line += kHex[byte >> 4];
    line += kHex[byte & 0xF];
  }
  line += " (pid " + std::to_string(owner_pid) + ")";
  return line;
}

Reply run_v1_start(const CommandContext& context, const StartParams& params) {
  const core::CoreContext& core = context.core;
  // Hashed before the lock, so a large file holds up no other slot user. The
  // file stays open against writers until the core has been started from it.
  auto hashed = core::file_digest(core.files, params.path);
  const std::string digest = hashed ? (*hashed)->digest() : std::string();
  if (!core::is_accepted_digest(core, digest)) return text_reply(digest_refusal_text(digest, core.accepted_digest));

  std::string failure;
  {
    core::LockedSlot slot = core::lock_core_slot(context.slot);
    if (core::is_owner_held(slot)) {
      core.log(v1_refusal_line("start", slot.owner()->session_id, slot.owner()->owner_pid));
      return text_reply(std::string(kV1OwnerHeldRefusal));
    }
    core::V1StopResult stopped = core::stop_and_clear_core_child(slot);
    if (!stopped.cleared) {
      // The old core is still held: starting another would lose track of it.
      failure = std::move(stopped.failure_text);
    } else {
      core::take_owner_record(slot, false);
      auto child = core::spawn_core(core, **hashed, params.arg);
      if (child) {
        core::start_stderr_mirror(core, *child);
        core::install_core(slot, std::move(*child), std::nullopt);
        return text_reply("");
      }
      failure = child.error().text;
    }
  }
  // An empty body would tell the client that the core runs.
  if (failure.empty()) failure = "helper: the core could not be started";
  core.log(failure);
  return text_reply(std::move(failure));
}

}  // namespace helper::api
