# Debian's hardening flags (dpkg-buildflags with hardening=+all on a release:
# fortified string and memory functions, stack protector, format checks,
# full RELRO with immediate binding, PIE) for every native build, so that the
# binaries a test lane packages are those a user gets. Sanitizer builds keep
# their own instrumentation (FORTIFY wrappers hide accesses from ASan), and
# cross builds (mingw-w64) have no ELF loader to harden for.
option(QEL_HARDENING "Build with Debian's hardening flags" ON)
if(QEL_HARDENING AND NOT QEL_SANITIZE AND NOT CMAKE_CROSSCOMPILING AND NOT WIN32
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # _FORTIFY_SOURCE acts only with optimisation; a Debug build would warn.
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security
    "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
