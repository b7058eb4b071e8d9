#pragma once
// GET /ping: which core digest this helper accepts, which owner protocol it
// speaks and which helper run is answering.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "api/reply.h"
#include "api/router.h"

namespace helper::api {

inline constexpr std::string_view kOwnerProtocolHeader = "x-kestrix-helper-owner-protocol";
inline constexpr std::string_view kBootEpochHeader = "x-kestrix-helper-boot-epoch";
inline constexpr std::string_view kOwnerProtocolVersion = "1";

// The text reply: the digest as the body plus both ping headers.
Reply ping_reply(std::string_view accepted_digest, std::uint64_t boot_epoch);

// `boot_epoch` is read on every ping; it computes the value on first use.
PlainHandler make_ping_handler(std::string accepted_digest, std::function<std::uint64_t()> boot_epoch);

}  // namespace helper::api
