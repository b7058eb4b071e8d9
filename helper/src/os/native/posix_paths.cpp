#include "os/native/posix_paths.h"

#include <cerrno>

namespace helper::os::native {

std::string to_native_path(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

Error errno_error(int error_number) {
  switch (error_number) {
    case ENOENT:
      return make_error(kErrorFileNotFound);
    case ENOTDIR:
      return make_error(kErrorPathNotFound);
    case EACCES:
    case EPERM:
    case EISDIR:
      return make_error(kErrorAccessDenied);
    case EEXIST:
      return make_error(kErrorAlreadyExists);
    default:
      return make_error(1);
  }
}

}  // namespace helper::os::native
