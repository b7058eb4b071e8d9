// Process entry of helper.exe: it runs only as the service "VantorelHelperService".
#include <cstdio>

#include "app/product_options.h"
#include "os/service_control.h"

int wmain() {
  helper::service::ServiceHost host(helper::os::real_service_control(), helper::app::product_options());
  return host.run_program(stderr);
}
