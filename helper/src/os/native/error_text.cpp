// Windows error texts for the native build, where the fake OS reports Windows
// codes and the tests compare whole messages.
#include <map>

#include "os/error.h"

namespace helper::os {

// Looks `code` up in a fixed table of Windows message texts and appends the code, so tests on the
// native build can compare whole messages; for example 5 gives "Access is denied. (os error 5)".
std::string describe_error(std::uint32_t code) {
  // Built once, on the first call; the %1 in the text for 193 stays as written, since nothing is
  // substituted into it.
  static const std::map<std::uint32_t, std::string> messages = {
      {0, "The operation completed successfully."},
      {1, "Incorrect function."},
      {2, "The system cannot find the file specified."},
      {3, "The system cannot find the path specified."},
      {5, "Access is denied."},
      {6, "The handle is invalid."},
      {8, "Not enough memory resources are available to process this command."},
      {32, "The process cannot access the file because it is being used by another process."},
      {50, "The request is not supported."},
      {87, "The parameter is incorrect."},
      {109, "The pipe has been ended."},
      {112, "There is not enough space on the disk."},
      {183, "Cannot create a file when that file already exists."},
      {193, "%1 is not a valid Win32 application."},
      {231, "All pipe instances are busy."},
      {232, "The pipe is being closed."},
      {233, "No process is on the other end of the pipe."},
      {258, "The wait operation timed out."},
      {535, "There is a process on other end of the pipe."},
      {536, "Waiting for a process to open the other end of the pipe."},
      {1063, "The service process could not connect to the service controller."},
      {10048, "Only one usage of each socket address (protocol/network address/port) is normally permitted."},
  };
  auto found = messages.find(code);
  // A code outside the table still gets a message: 9999 gives "Unknown error (os error 9999)".
  std::string message = found != messages.end() ? found->second : "Unknown error";
  return message + " (os error " + std::to_string(code) + ")";
}

}  // namespace helper::os
