# Third-party libraries, as imported targets the same way on every platform:
#   deps::boost, deps::json, deps::nghttp2, deps::crypto (native only), GTest::gtest[_main], GTest::gmock
if(MINGW AND CMAKE_CROSSCOMPILING)
  # Debian ships these header-only libraries for the host only; expose them to the
  # cross compiler through a folder that holds nothing else, never /usr/include itself.
  set(_sysdeps ${CMAKE_BINARY_DIR}/sysdeps/include)
  file(MAKE_DIRECTORY ${_sysdeps})
  foreach(_dir boost nlohmann)
    if(NOT EXISTS /usr/include/${_dir})
      message(FATAL_ERROR "/usr/include/${_dir} is missing; run scripts/setup")
    endif()
    file(CREATE_LINK /usr/include/${_dir} ${_sysdeps}/${_dir} SYMBOLIC)
  endforeach()

  add_library(deps_boost INTERFACE)
  target_include_directories(deps_boost SYSTEM INTERFACE ${_sysdeps})
  target_compile_definitions(deps_boost INTERFACE BOOST_ALL_NO_LIB)
  target_link_libraries(deps_boost INTERFACE ws2_32 mswsock)
  add_library(deps::boost ALIAS deps_boost)

  add_library(deps_json INTERFACE)
  target_include_directories(deps_json SYSTEM INTERFACE ${_sysdeps})
  add_library(deps::json ALIAS deps_json)

  set(NGHTTP2_MINGW_PREFIX ${CMAKE_SOURCE_DIR}/.cache/mingw/nghttp2
      CACHE PATH "nghttp2 cross-built for mingw-w64 by scripts/setup")
  if(NOT EXISTS ${NGHTTP2_MINGW_PREFIX}/lib/libnghttp2.a)
    message(FATAL_ERROR "nghttp2 for mingw-w64 not found in ${NGHTTP2_MINGW_PREFIX}; run scripts/setup")
  endif()
  add_library(deps_nghttp2 STATIC IMPORTED GLOBAL)
  set_target_properties(deps_nghttp2 PROPERTIES
    IMPORTED_LOCATION ${NGHTTP2_MINGW_PREFIX}/lib/libnghttp2.a
    INTERFACE_INCLUDE_DIRECTORIES ${NGHTTP2_MINGW_PREFIX}/include
    INTERFACE_COMPILE_DEFINITIONS NGHTTP2_STATICLIB)
  add_library(deps::nghttp2 ALIAS deps_nghttp2)

  # GoogleTest from Debian's source package, built with the cross compiler.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # googletest's own CMake defines the GTest:: aliases.
else()
  find_package(Boost 1.81 REQUIRED)
  add_library(deps_boost INTERFACE)
  target_link_libraries(deps_boost INTERFACE Boost::headers)
  if(WIN32)
    target_link_libraries(deps_boost INTERFACE ws2_32 mswsock)
  endif()
  add_library(deps::boost ALIAS deps_boost)

  find_package(nlohmann_json 3.11 REQUIRED)
  add_library(deps_json INTERFACE)
  target_link_libraries(deps_json INTERFACE nlohmann_json::nlohmann_json)
  add_library(deps::json ALIAS deps_json)

  find_package(PkgConfig)
  find_package(nghttp2 CONFIG QUIET)
  add_library(deps_nghttp2 INTERFACE)
  if(TARGET nghttp2::nghttp2)
    target_link_libraries(deps_nghttp2 INTERFACE nghttp2::nghttp2)
  elseif(TARGET nghttp2::nghttp2_static)
    target_link_libraries(deps_nghttp2 INTERFACE nghttp2::nghttp2_static)
  else()
    pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
    target_link_libraries(deps_nghttp2 INTERFACE PkgConfig::NGHTTP2)
  endif()
  add_library(deps::nghttp2 ALIAS deps_nghttp2)

  if(NOT WIN32)
    find_package(OpenSSL REQUIRED COMPONENTS Crypto)
    add_library(deps::crypto ALIAS OpenSSL::Crypto)
  endif()

  find_package(GTest REQUIRED)
  if(NOT TARGET GTest::gmock)
    find_library(GMOCK_LIBRARY gmock REQUIRED)
    add_library(GTest::gmock UNKNOWN IMPORTED)
    set_target_properties(GTest::gmock PROPERTIES IMPORTED_LOCATION ${GMOCK_LIBRARY})
  endif()
  find_package(Threads REQUIRED)
endif()
