#pragma once
// How helper.exe is put together: the real logs, the served routes and the
// start-up work.

#include "api/router.h"
#include "service/service_host.h"

namespace helper::app {

// The routes whose handlers exist; add a handler here to serve its route.
api::Routes product_routes(http::Runtime& runtime);

service::ServiceOptions product_options();

}  // namespace helper::app
