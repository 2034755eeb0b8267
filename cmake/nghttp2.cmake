# nghttp2 for the service and the fuzz targets: the interface library
# quellith_nghttp2 links libnghttp2 and defines QUELLITH_HAVE_NGHTTP2_* for
# the abuse limits that some 1.52 builds carry as backports.
find_package(PkgConfig REQUIRED)
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)

include(CheckSymbolExists)
set(CMAKE_REQUIRED_INCLUDES ${NGHTTP2_INCLUDE_DIRS})
set(CMAKE_REQUIRED_LIBRARIES ${NGHTTP2_LINK_LIBRARIES})
check_symbol_exists(nghttp2_option_set_stream_reset_rate_limit "nghttp2/nghttp2.h" HAVE_NGHTTP2_RESET_RATE_LIMIT)
check_symbol_exists(nghttp2_option_set_max_continuations "nghttp2/nghttp2.h" HAVE_NGHTTP2_MAX_CONTINUATIONS)
unset(CMAKE_REQUIRED_INCLUDES)
unset(CMAKE_REQUIRED_LIBRARIES)

add_library(quellith_nghttp2 INTERFACE)
target_link_libraries(quellith_nghttp2 INTERFACE PkgConfig::NGHTTP2)
if(HAVE_NGHTTP2_RESET_RATE_LIMIT)
  target_compile_definitions(quellith_nghttp2 INTERFACE QUELLITH_HAVE_NGHTTP2_RESET_RATE_LIMIT)
endif()
if(HAVE_NGHTTP2_MAX_CONTINUATIONS)
  target_compile_definitions(quellith_nghttp2 INTERFACE QUELLITH_HAVE_NGHTTP2_MAX_CONTINUATIONS)
endif()
