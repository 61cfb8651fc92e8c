# Sanitizers apply to the whole build so that the library, the tests and
# the helper programs are instrumented alike.
if(QEL_SANITIZE)
  set(_qel_san_flags -fsanitize=${QEL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${_qel_san_flags})
  add_link_options(${_qel_san_flags})
endif()
