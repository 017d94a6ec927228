# The run folder: the working directory the game starts in, with the scrambled
# "Media/", "Shaders.zip" and the seeds in "user/".
set(QM_RUN_DIR ${PROJECT_BINARY_DIR}/run)

add_custom_target(qm_tools)
foreach(tool ${QM_TOOL_TARGETS})
  add_dependencies(qm_tools ${tool})
endforeach()
add_dependencies(qm_tools quagmor)
