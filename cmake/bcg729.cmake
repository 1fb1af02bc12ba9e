# bcg729 for the Windows build, compiled from its Debian source (scripts/setup fetches it); the
# Linux build links Debian's library.
set(ZEK_BCG729_SOURCE /usr/local/src/bcg729-1.1.1 CACHE PATH "bcg729 source tree")
if(NOT EXISTS ${ZEK_BCG729_SOURCE}/include/bcg729/encoder.h)
  message(FATAL_ERROR "no bcg729 source at ${ZEK_BCG729_SOURCE}: run scripts/setup")
endif()
file(GLOB zek_bcg729_sources ${ZEK_BCG729_SOURCE}/src/*.c)
add_library(bcg729 STATIC ${zek_bcg729_sources})
target_include_directories(bcg729 SYSTEM PUBLIC ${ZEK_BCG729_SOURCE}/include)
target_include_directories(bcg729 PRIVATE ${ZEK_BCG729_SOURCE}/src)
target_compile_definitions(bcg729 PUBLIC BCG729_STATIC)
# Third-party code: built as it is, without our warning switches.
target_compile_options(bcg729 PRIVATE -w)
