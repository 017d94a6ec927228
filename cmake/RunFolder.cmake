# The run folder: the working directory the game starts in, with the scrambled
# "Media/", "Shaders.zip" and the seeds in "user/".
# A checked build (scripts/sanitize.sh) may use the run folder that another
# build of the same sources made: the data tools then run once, not a second
# time under the sanitizers. The tools themselves are still built, for the
# suites that run them.
set(QM_DATA_FROM "" CACHE PATH "A build folder of the same sources whose run folder this build uses")
if(QM_DATA_FROM)
  set(QM_RUN_DIR ${QM_DATA_FROM}/run)
  if(NOT EXISTS ${QM_RUN_DIR}/Media.zip OR NOT EXISTS ${QM_RUN_DIR}/Shaders.zip)
    message(FATAL_ERROR "QM_DATA_FROM: ${QM_DATA_FROM} holds no built run folder")
  endif()
else()
  set(QM_RUN_DIR ${PROJECT_BINARY_DIR}/run)
endif()

# Writes the list of files to a manifest only when it changed, so a step that
# depends on the manifest runs again when a source is removed.
function(qm_manifest out name)
  set(path ${PROJECT_BINARY_DIR}/manifests/${name}.txt)
  string(REPLACE ";" "\n" content "${ARGN}")
  set(old "-")
  if(EXISTS ${path})
    file(READ ${path} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${path} "${content}")
  endif()
  set(${out} ${path} PARENT_SCOPE)
endfunction()

# The game, the tools and the run folder (added below): what the run command
# builds, and what every test suite needs before it runs.
add_custom_target(qm_tools)
foreach(tool ${QM_TOOL_TARGETS})
  add_dependencies(qm_tools ${tool})
endforeach()
add_dependencies(qm_tools quagmor)

if(QM_DATA_FROM)
  add_custom_target(qm_run_folder)
else()
  include(${PROJECT_SOURCE_DIR}/cmake/RunData.cmake)
endif()

# Test fixtures that the real data holds scrambled:
#   qm_scramble_fixtures(<test target> <source folder> <output folder>)
# makes the output folder from the source with the scramble tool (data files
# scrambled, the rest copied) before the test target builds. Call it from
# tests/CMakeLists.txt after the suites are defined; the suite then mounts the
# output folder (pass it as a compile definition).
function(qm_scramble_fixtures target source output)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${source}/*)
  string(MAKE_C_IDENTIFIER "${output}" id)
  qm_manifest(manifest fixtures-${id} ${files})
  set(stamp ${PROJECT_BINARY_DIR}/manifests/fixtures-${id}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND $<TARGET_FILE:scramble> --data --prune ${source} ${output}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS scramble ${files} ${manifest}
    VERBATIM)
  add_custom_target(qm_fixtures_${id} DEPENDS ${stamp})
  add_dependencies(${target} qm_fixtures_${id})
endfunction()
add_dependencies(qm_tools qm_run_folder)
