# Instrumentation that must reach every project library, not only the
# program that uses it: a sanitizer or a fuzzer sees only the code that was
# compiled with it.
#
# VANTOREL_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer.
# VANTOREL_FUZZ: the same plus libFuzzer's coverage hooks (clang only); the
# fuzz targets add the fuzzer's main themselves.
if(VANTOREL_SANITIZE OR VANTOREL_FUZZ)
  # float-cast-overflow is outside gcc's "undefined" group; NaN and huge
  # numbers turned into integers are exactly what movies feed the engine.
  set(VANTOREL_SANITIZER_FLAGS -fsanitize=address,undefined,float-cast-overflow
      -fno-omit-frame-pointer)
  add_compile_options(${VANTOREL_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()
if(VANTOREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "The fuzz targets need clang (CC=clang CXX=clang++)")
  endif()
  # Undefined behaviour stops the run, so the fuzzer keeps the input.
  add_compile_options(-fsanitize=fuzzer-no-link -fno-sanitize-recover=all)
endif()
