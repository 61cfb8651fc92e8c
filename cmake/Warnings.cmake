# Every target of the project compiles with the same strict warning set.
add_library(qel_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(qel_warnings INTERFACE -Wall -Wextra -Wpedantic)
  if(QEL_WERROR)
    target_compile_options(qel_warnings INTERFACE -Werror)
  endif()
endif()
