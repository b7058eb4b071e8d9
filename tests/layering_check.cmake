# Fails when code crosses the OS boundary: <windows.h> and friends belong to
# helper/src/os/win32/ (and wayvane's Win32 files), POSIX headers to
# helper/src/os/native/ only.
# usage: cmake -DSOURCE_DIR=<repo> -P layering_check.cmake
file(GLOB_RECURSE helper_sources RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/helper/src/*.h ${SOURCE_DIR}/helper/src/*.cpp)
set(windows_headers "windows|winsock2|ws2tcpip|winreg|wininet|winsvc|wtsapi32|sddl|bcrypt|ntstatus")
set(posix_headers "unistd|pthread|dirent|fcntl|poll|signal|sys/[a-z_]+|netinet/[a-z_]+|arpa/inet|spawn")
set(violations "")
foreach(source IN LISTS helper_sources)
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    if(line MATCHES "[<\"](${windows_headers})\\.h[>\"]" AND NOT source MATCHES "^helper/src/os/win32/")
      list(APPEND violations "${source}: ${line}")
    endif()
    if(line MATCHES "[<\"](${posix_headers})\\.h[>\"]" AND NOT source MATCHES "^helper/src/os/native/")
      list(APPEND violations "${source}: ${line}")
    endif()
  endforeach()
endforeach()
if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "includes across the OS boundary:\n  ${text}")
endif()
list(LENGTH helper_sources count)
message(STATUS "OS boundary respected in ${count} files")
