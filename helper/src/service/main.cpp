// Process entry of helper.exe: it runs only as the service "VantorelHelperService".
#include <cstdio>

#include "os/service_control.h"
#include "service/product_options.h"

int wmain() {
  helper::service::ServiceHost host(helper::os::real_service_control(), helper::service::product_options());
  return host.run_program(stderr);
}
