# qnly_module(NAME <target> [DEPS ...] [TEST_DEPS ...] [NO_GLOB] [SOURCES ...]
#             [SUITES_RUN_ELSEWHERE ...])
# One static library per folder: every *.cpp in the calling folder (not below it)
# unless SOURCES is given; the folder's tests/*_test.cpp become one test executable.
# SUITES_RUN_ELSEWHERE: suites that get no entry of their own, since an entry
# of the folder's runs them where they can (on a display, say).
function(qnly_module)
  cmake_parse_arguments(M "" "NAME" "DEPS;TEST_DEPS;SOURCES;SUITES_RUN_ELSEWHERE" ${ARGN})
  if(M_SOURCES)
    set(srcs ${M_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(srcs)
    add_library(${M_NAME} STATIC ${srcs})
    target_include_directories(${M_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${M_NAME} PUBLIC ${M_DEPS})
  else()
    add_library(${M_NAME} INTERFACE)
    target_include_directories(${M_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${M_NAME} INTERFACE ${M_DEPS})
  endif()
  if(QNLY_TESTS)
    qnly_tests(${M_NAME} ${M_TEST_DEPS} SUITES_RUN_ELSEWHERE ${M_SUITES_RUN_ELSEWHERE})
  endif()
endfunction()

# qnly_tests(<library> [extra deps...] [SUITES_RUN_ELSEWHERE ...]):
# tests/*_test.cpp of the calling folder, linked together into one executable
# `<library>_tests`. Linking the sanitized libraries once per folder instead of
# once per file is most of what a clean build costs.
function(qnly_tests lib)
  cmake_parse_arguments(T "" "" "SUITES_RUN_ELSEWHERE" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(NOT tests)
    return()
  endif()
  set(exe ${lib}_tests)
  add_executable(${exe} ${tests})
  target_link_libraries(${exe} PRIVATE ${lib} ${T_UNPARSED_ARGUMENTS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${exe} PRIVATE
    QNLY_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QNLY_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
  qnly_discover_suites(${exe} ${T_SUITES_RUN_ELSEWHERE})
endfunction()

# qnly_discover_suites(<test executable> [suite run elsewhere...]): one CTest
# entry per test suite of the executable but those named, listed each time it
# is linked.
function(qnly_discover_suites exe)
  list(JOIN ARGN "," elsewhere)
  set(tests_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_include.cmake)
  add_custom_command(TARGET ${exe} POST_BUILD
    BYPRODUCTS ${tests_file}
    COMMAND ${CMAKE_COMMAND}
            -D TEST_EXECUTABLE=$<TARGET_FILE:${exe}>
            -D TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}
            -D TEST_ENVIRONMENT=QNLY_SOURCE_DIR=${PROJECT_SOURCE_DIR}
            -D TEST_SUITES_RUN_ELSEWHERE=${elsewhere}
            -D CTEST_FILE=${tests_file}
            -P ${PROJECT_SOURCE_DIR}/cmake/QnlyGtestSuites.cmake
    VERBATIM)
  file(WRITE ${include_file}
    "if(EXISTS \"${tests_file}\")\n"
    "  include(\"${tests_file}\")\n"
    "else()\n"
    "  add_test(${exe}_NOT_BUILT ${exe}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# Adds every direct subfolder that has a CMakeLists.txt, in name order.
function(qnly_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Writes the declared target graph for scripts/check-layering: every target of
# the project with its folder, sources and link libraries (tab-separated).
function(qnly_write_target_map file)
  set(out "ROOT\t${PROJECT_SOURCE_DIR}\t${PROJECT_BINARY_DIR}\n")
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "UTILITY")
        continue()
      endif()
      get_target_property(src_dir ${t} SOURCE_DIR)
      get_target_property(bin_dir ${t} BINARY_DIR)
      file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${src_dir})
      string(APPEND out "T\t${t}\t${type}\t${folder}\n")
      get_target_property(srcs ${t} SOURCES)
      if(srcs)
        foreach(s ${srcs})
          if(NOT IS_ABSOLUTE ${s})
            if(EXISTS ${src_dir}/${s})
              set(s ${src_dir}/${s})
            else()
              set(s ${bin_dir}/${s})
            endif()
          endif()
          cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${s} NORMALIZE in_build)
          if(in_build)
            file(RELATIVE_PATH s ${PROJECT_BINARY_DIR} ${s})
          else()
            file(RELATIVE_PATH s ${PROJECT_SOURCE_DIR} ${s})
          endif()
          string(APPEND out "S\t${t}\t${s}\n")
        endforeach()
      endif()
      foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(libs ${t} ${prop})
        if(prop STREQUAL "LINK_LIBRARIES")
          set(tag L)
        else()
          set(tag I)
        endif()
        if(libs)
          foreach(l ${libs})
            string(APPEND out "${tag}\t${t}\t${l}\n")
          endforeach()
        endif()
      endforeach()
    endforeach()
  endwhile()
  file(CONFIGURE OUTPUT ${file} CONTENT "${out}" @ONLY)
endfunction()
