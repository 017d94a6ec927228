# The run folder: the working directory the game starts in, with the scrambled
# "Media/", "Shaders.zip" and the seeds in "user/".
set(QM_RUN_DIR ${PROJECT_BINARY_DIR}/run)

add_custom_target(qm_tools)
foreach(tool ${QM_TOOL_TARGETS})
  add_dependencies(qm_tools ${tool})
endforeach()
add_dependencies(qm_tools quagmor)

# The seeds the game copies into its write directory ("Config.xml" and the caches).
file(GLOB QM_USER_SEEDS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/media/user/*)
add_custom_target(qm_run_seeds ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QM_RUN_DIR}/user
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QM_USER_SEEDS} ${QM_RUN_DIR}/user/
  DEPENDS ${QM_USER_SEEDS}
  COMMENT "Run folder seeds")
add_dependencies(qm_tools qm_run_seeds)
