# Shared helpers for the project's own targets: one static library per source folder, the
# warning flags we hold our code to, and test executables registered with CTest under a label.

set(MENVO_WARNINGS -Wall -Wextra -Wpedantic)
if(MENVO_WERROR)
  list(APPEND MENVO_WARNINGS -Werror)
endif()

function(menvo_apply_warnings target)
  target_compile_options(${target} PRIVATE ${MENVO_WARNINGS})
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII
                                               QT_NO_CAST_TO_ASCII)
endfunction()

# menvo_library(<name> SOURCES ... [LIBS ...])
# A target exposes exactly its own headers, under the folder path it has below src/ or libs/
# ("host/config.h", "ui/kit/theme.h"): each header is linked into an include folder of the
# target's own, so a folder can include another folder's header only by linking that target. An
# include that goes the wrong way between layers then fails to compile instead of passing review.
function(menvo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  file(RELATIVE_PATH prefix ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  if(prefix MATCHES "^\\.\\.")
    file(RELATIVE_PATH prefix ${PROJECT_SOURCE_DIR}/libs ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(prefix MATCHES "^\\.\\.") # a folder at the top (app/)
    file(RELATIVE_PATH prefix ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(include_root ${CMAKE_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${include_root})
  foreach(source IN LISTS ARG_SOURCES)
    if(source MATCHES "\\.h$")
      get_filename_component(sub ${source} DIRECTORY)
      file(MAKE_DIRECTORY ${include_root}/${prefix}/${sub})
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${include_root}/${prefix}/${source} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${name} PUBLIC ${include_root})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  menvo_apply_warnings(${name})
endfunction()

# menvo_test(<name> SOURCES ... LIBS ... LABEL <unit|gui|integration|conformance>)
function(menvo_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE menvo_test_support Qt6::Test ${ARG_LIBS})
  menvo_apply_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL}
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0")
endfunction()
