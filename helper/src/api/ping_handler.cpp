/*
 * Builds the GET /ping answer: the accepted digest as a text body, plus the owner protocol header
 * and the boot epoch header. The handler calls the epoch function anew on every request.
 */
#include "api/ping_handler.h"

namespace helper::api {

Reply ping_reply(std::string_view accepted_digest, std::uint64_t boot_epoch) {
  Reply reply = text_reply(std::string(accepted_digest));
  reply.headers.reserve(3);
  reply.headers.emplace_back(kOwnerProtocolHeader, kOwnerProtocolVersion);
  reply.headers.emplace_back(kBootEpochHeader, std::to_string(boot_epoch));
  return reply;
}

PlainHandler make_ping_handler(std::string accepted_digest, std::function<std::uint64_t()> boot_epoch) {
  return [digest = std::move(accepted_digest), boot_epoch = std::move(boot_epoch)](Respond respond) {
    respond(ping_reply(digest, boot_epoch()));
  };
}

}  // namespace helper::api
