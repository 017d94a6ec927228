# Checked builds (clang): QM_SANITIZE builds everything with AddressSanitizer
# and UndefinedBehaviorSanitizer; QM_FUZZ adds libFuzzer's coverage
# instrumentation and builds the fuzz targets of tests/fuzz/ (it implies
# QM_SANITIZE). Configure a build folder of its own with
#   CC=clang CXX=clang++ cmake -S . -B build-san -DQM_FUZZ=ON
option(QM_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QM_FUZZ "Build the libFuzzer targets of tests/fuzz (clang only)" OFF)

if(QM_FUZZ)
  set(QM_SANITIZE ON)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QM_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(QM_SANITIZE)
  # A finding stops the program, so a test or a fuzz run fails on it.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
