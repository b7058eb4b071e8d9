#pragma once
// The "proxy" channel's methods: "StartProxy" and "StopProxy".

#include <memory>

#include "flutter/method_call.h"
#include "flutter/method_result.h"
#include "proxy/system_proxy_switch.h"

namespace proxy {

// Answers `call` exactly once through `result`. A Windows failure is a success
// answer with false; only invalid "StartProxy" arguments are an error ("bad_args").
void handle_proxy_method_call(const flutter::MethodCall& call, std::unique_ptr<flutter::MethodResult> result,
                              SystemProxySwitch& system_proxy);

}  // namespace proxy
