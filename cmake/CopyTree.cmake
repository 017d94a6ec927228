# cmake -DSOURCE=<folder> -DDESTINATION=<folder> -P CopyTree.cmake
# Mirrors the folder's contents keeping the files' times (a missing source
# makes an empty destination); files with no source any more are removed.
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${DESTINATION})
set(wanted)
if(IS_DIRECTORY ${SOURCE})
  file(COPY ${SOURCE}/ DESTINATION ${DESTINATION})
  file(GLOB_RECURSE wanted RELATIVE ${SOURCE} ${SOURCE}/*)
endif()
file(GLOB_RECURSE present RELATIVE ${DESTINATION} ${DESTINATION}/*)
foreach(f ${present})
  if(NOT f IN_LIST wanted)
    file(REMOVE ${DESTINATION}/${f})
  endif()
endforeach()
