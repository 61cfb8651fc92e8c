# Debian's hardening flags (dpkg-buildflags with hardening=+all on a release:
# fortified string and memory functions, stack protector, format checks,
# full RELRO with immediate binding, PIE) for what the packages ship: the
# library's components and the tool, in every native build, so that the
# binaries a test lane packages are those a user gets. The tests keep their
# own flags (-O0, with which _FORTIFY_SOURCE only warns). Sanitizer builds
# keep their own instrumentation (FORTIFY wrappers hide accesses from ASan),
# and cross builds (mingw-w64) have no ELF loader to harden for.
#
# qel_harden(<target>) gives <target> the flags.
option(QEL_HARDENING "Build the library and the tool with Debian's hardening flags" ON)
add_library(qel_hardening INTERFACE)
set(QEL_HARDENED FALSE)
if(QEL_HARDENING AND NOT QEL_SANITIZE AND NOT CMAKE_CROSSCOMPILING AND NOT WIN32
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(QEL_HARDENED TRUE)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  # _FORTIFY_SOURCE acts only with optimisation; a Debug build would warn.
  target_compile_options(qel_hardening INTERFACE
    -fstack-protector-strong -Wformat -Werror=format-security
    "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
  target_link_options(qel_hardening INTERFACE -Wl,-z,relro -Wl,-z,now)
endif()

function(qel_harden target)
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:qel_hardening>)
  if(QEL_HARDENED)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
endfunction()
