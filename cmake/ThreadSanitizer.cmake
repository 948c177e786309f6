# OSTREL_TSAN: the ThreadSanitizer build (the tsan preset), for the tests of code that runs on
# several threads. It excludes the AddressSanitizer build (one sanitizer runtime a process);
# -O1 keeps the instrumented tests quick.
option(OSTREL_TSAN "Build with ThreadSanitizer" OFF)
if(OSTREL_TSAN)
  if(OSTREL_SANITIZE)
    message(FATAL_ERROR "OSTREL_TSAN and OSTREL_SANITIZE exclude each other: configure them in two builds")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=thread)
endif()
