// Process entry of helper.exe.
#include <cstdio>

int wmain() {
  std::fputs("Error: the service entry point is not built yet\n", stderr);
  return 1;
}
