# vantorel_test(NAME SOURCES... LIBS libs... [LABELS labels...])
# One small GoogleTest executable per test file group, registered with CTest.
function(vantorel_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VANTOREL_SOURCE_DIR=${PROJECT_SOURCE_DIR};VANTOREL_BUILD_DIR=${PROJECT_BINARY_DIR};${T_ENV}")
endfunction()

# Adds every existing subfolder given, so that rooms can appear one by one.
function(vantorel_add_existing)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# vantorel_family(LIBRARY): a library holding command families; the runtime
# links every library registered so.
function(vantorel_family library)
  set_property(GLOBAL APPEND PROPERTY VANTOREL_FAMILY_LIBRARIES ${library})
endfunction()
