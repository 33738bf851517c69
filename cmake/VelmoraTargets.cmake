# Shared compile settings and helpers for Velmora's own targets.

set(VELMORA_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

# Warnings and sanitizers for a target of our own code.
function(velmora_target_settings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VELMORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(VELMORA_SANITIZE)
    target_compile_options(${target} PRIVATE ${VELMORA_SANITIZE_FLAGS})
    target_link_options(${target} PRIVATE ${VELMORA_SANITIZE_FLAGS})
  endif()
endfunction()

# velmora_add_test(NAME name SOURCES ... LIBS ... LABELS unit|integration [TIMEOUT s] [ENV ...])
# Every test gets a CTest timeout; GUI-free Qt tests run on the offscreen platform.
function(velmora_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV;ARGS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  velmora_target_settings(${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} ${T_ARGS})
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1;${T_ENV}")
endfunction()
