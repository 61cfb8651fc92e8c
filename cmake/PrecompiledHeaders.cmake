# qel_precompile_standard_headers(<target>)
# Parses the standard headers that most of the library's and the tool's
# sources include once per target instead of once per source: at -O2 that
# was a third of a typical source's compile. Only standard headers go in,
# so a component still sees nothing of a library it may not use, and the
# layering probes and the installed-package check still compile the public
# headers on their own. Each target builds its own copy, with its own
# flags (the fuzz build adds coverage flags to some components), so that
# the header always matches the sources that include it. As for the test
# programs' header, -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON shows a source
# that leans on it for an include of its own.
function(qel_precompile_standard_headers target)
  target_precompile_headers(${target} PRIVATE
    <algorithm> <array> <chrono> <cstddef> <cstdint> <filesystem> <functional>
    <memory> <optional> <string> <string_view> <system_error> <utility>
    <variant> <vector>)
  # Without a timestamp in it, clang's precompiled header can come from
  # the compiler cache (the build presets set ccache's pch sloppiness).
  target_compile_options(${target} PRIVATE
    $<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>)
endfunction()
