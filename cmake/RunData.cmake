# The run folder's data, made by the build's tools from media/, media-src/,
# user/ and shaders/ (included by RunFolder.cmake unless QM_DATA_FROM is set).
# qm_manifest() comes from RunFolder.cmake.

# "Media/": data files scrambled, level files and the rest copied as they are.
# The tool skips files whose output already carries the source's time and
# removes outputs whose source is gone.
set(QM_MEDIA_SOURCE ${PROJECT_SOURCE_DIR}/media)
set(QM_MEDIA_STAMP ${PROJECT_BINARY_DIR}/run-media.stamp)
file(GLOB_RECURSE QM_MEDIA_FILES CONFIGURE_DEPENDS ${QM_MEDIA_SOURCE}/*)
qm_manifest(QM_MEDIA_MANIFEST media ${QM_MEDIA_FILES})
if(QM_MEDIA_FILES)
  add_custom_command(OUTPUT ${QM_MEDIA_STAMP}
    COMMAND $<TARGET_FILE:scramble> --data --prune ${QM_MEDIA_SOURCE} ${QM_RUN_DIR}/Media
    COMMAND ${CMAKE_COMMAND} -E touch ${QM_MEDIA_STAMP}
    DEPENDS scramble ${QM_MEDIA_FILES} ${QM_MEDIA_MANIFEST}
    COMMENT "Making the run folder's Media/"
    VERBATIM)
else()
  add_custom_command(OUTPUT ${QM_MEDIA_STAMP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${QM_RUN_DIR}/Media
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QM_RUN_DIR}/Media
    COMMAND ${CMAKE_COMMAND} -E touch ${QM_MEDIA_STAMP}
    DEPENDS ${QM_MEDIA_MANIFEST}
    VERBATIM)
endif()

# "user/": the seeds, plain. Copied keeping their times, so a rebuild does not
# make them look newer than the player's own copies in the write directory.
set(QM_SEEDS_SOURCE ${PROJECT_SOURCE_DIR}/user)
set(QM_SEEDS_STAMP ${PROJECT_BINARY_DIR}/run-user.stamp)
file(GLOB_RECURSE QM_SEED_FILES CONFIGURE_DEPENDS ${QM_SEEDS_SOURCE}/*)
qm_manifest(QM_SEEDS_MANIFEST seeds ${QM_SEED_FILES})
add_custom_command(OUTPUT ${QM_SEEDS_STAMP}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${QM_SEEDS_SOURCE} -DDESTINATION=${QM_RUN_DIR}/user
          -P ${PROJECT_SOURCE_DIR}/cmake/CopyTree.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${QM_SEEDS_STAMP}
  DEPENDS ${QM_SEED_FILES} ${QM_SEEDS_MANIFEST} ${PROJECT_SOURCE_DIR}/cmake/CopyTree.cmake
  COMMENT "Copying the seeds into the run folder's user/"
  VERBATIM)


# "Media.zip": the demo data the tools build - meshes from meshgen, textures
# from texconv and sounds from wavgen (all scrambled), the level from levelgen
# and the intro video from clipgen (both plain: they are read as they are) -
# next to the hand-written "Media/".
set(QM_DEMO_TEXTURES_SOURCE ${PROJECT_SOURCE_DIR}/media-src/textures)
set(QM_DEMO_STAGE ${PROJECT_BINARY_DIR}/demo-stage)
file(MAKE_DIRECTORY ${QM_DEMO_STAGE})
file(GLOB_RECURSE QM_DEMO_TEXTURES CONFIGURE_DEPENDS ${QM_DEMO_TEXTURES_SOURCE}/*.tga)
set(QM_DEMO_COMMANDS)
foreach(f ${QM_DEMO_TEXTURES})
  file(RELATIVE_PATH rel ${QM_DEMO_TEXTURES_SOURCE} ${f})
  list(APPEND QM_DEMO_COMMANDS COMMAND $<TARGET_FILE:texconv> ${f} ${rel} ${QM_DEMO_STAGE}/TexturesCache)
endforeach()
# kind, output, numbers, options
set(QM_TRUCK_CLASSES ${PROJECT_SOURCE_DIR}/media/classes/trucks)
set(QM_DEMO_MESHES
  "skydome|env/sky.x|1 12 24|--no-collision"
  "box|demo/ground_src.x|600 0.5 600|--translate 0 -0.5 0"
  "box|demo/crate_src.x|2 2 2|--translate 0 1 0"
  "ramp|demo/ramp_src.x|5 1.5 2.5|"
  "cylinder|demo/tank_src.x|1.2 3 24|--translate 0 1.5 0"
  "box|models/crate_src.x|2 2 2|"
  "ramp|models/ramp_src.x|5 1.5 2.5|--translate -2.5 0 0"
  "cylinder|models/tank_src.x|1.2 3 24|--translate 0 1.5 0"
  # Wheels as big as their class's: segments and the rim's radius given, the tyre's radius and width read.
  "wheel|trucks/scout_wheel_src.x|30 0.28|--class ${QM_TRUCK_CLASSES}/scout.xml scout_wheel.xml"
  "wheel|trucks/hauler_wheel_src.x|36 0.38|--class ${QM_TRUCK_CLASSES}/hauler.xml hauler_wheel.xml"
  "wheel|trucks/default_trailer_wheel_src.x|30 0.32|--class ${QM_TRUCK_CLASSES}/default_trailer.xml default_trailer_wheel.xml")
# The road's pieces, farthest detail first: width, length, columns, rows, lift.
# The lift only keeps the drawn road clear of the ground (at 0.01 they fight);
# the road's body leaves it out, so a tyre on the road sinks this far into it.
list(APPEND QM_DEMO_MESHES "strip|overlays/gravel_road_1_src.x|6 8 2 4 0.05|--no-collision"
     "strip|overlays/gravel_road_2_src.x|6 8 4 8 0.05|--no-collision"
     "strip|overlays/gravel_road_3_src.x|6 8 6 16 0.05|--no-collision")
# Meshes of several parts, one source each in media-src/meshes: "<folder>/<name>.txt" makes "<folder>/<name>_src.x".
set(QM_DEMO_PARTS_SOURCE ${PROJECT_SOURCE_DIR}/media-src/meshes)
file(GLOB_RECURSE QM_DEMO_PARTS CONFIGURE_DEPENDS ${QM_DEMO_PARTS_SOURCE}/*.txt)
foreach(f ${QM_DEMO_PARTS})
  file(RELATIVE_PATH rel ${QM_DEMO_PARTS_SOURCE} ${f})
  string(REGEX REPLACE "\\.txt$" "_src.x" rel ${rel})
  list(APPEND QM_DEMO_MESHES "parts|${rel}|${f}|")
endforeach()
# The plants, grown by meshgen: height, crown height, radius and squash, trunk
# radius, leaf cards, branches, then per mesh the detail (0 far .. 2 near),
# skinned (the actor's mesh) and a seed.
set(QM_PLANT_SHAPES "birch|9 6 2.4 1.3 0.18 48 6" "pine|11 6.5 2.0 2.2 0.22 56 7" "bush|1.8 1.0 1.1 0.8 0.05 30 4")
foreach(p ${QM_PLANT_SHAPES})
  string(REPLACE "|" ";" parts "${p}")
  list(GET parts 0 alias)
  list(GET parts 1 shape)
  list(APPEND QM_DEMO_MESHES "tree|plants/${alias}_1_src.x|${shape} 0 0 1|" "tree|plants/${alias}_2_src.x|${shape} 1 0 1|"
       "tree|plants/${alias}_3_src.x|${shape} 2 0 1|" "tree|plants/${alias}_skinned_src.x|${shape} 2 1 1|")
endforeach()
# The meadow's grass tuft: height, width, blades.
list(APPEND QM_DEMO_MESHES "tuft|grass/meadow_src.x|0.55 0.7 3|")
foreach(m ${QM_DEMO_MESHES})
  string(REPLACE "|" ";" parts "${m}")
  list(GET parts 0 kind)
  list(GET parts 1 out)
  list(GET parts 2 numbers)
  list(LENGTH parts n)
  set(options "")
  if(n GREATER 3)
    list(GET parts 3 options)
  endif()
  separate_arguments(numbers)
  separate_arguments(options)
  get_filename_component(outdir ${QM_DEMO_STAGE}/meshes/${out} DIRECTORY)
  list(APPEND QM_DEMO_COMMANDS COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
       COMMAND $<TARGET_FILE:meshgen> ${options} ${kind} ${QM_DEMO_STAGE}/meshes/${out} ${numbers})
endforeach()
# Appends to QM_DEMO_COMMANDS a run of tool for each "output|numbers" entry,
# writing <stage>/<folder>/<output>.
function(qm_demo_tool_commands tool folder)
  set(commands ${QM_DEMO_COMMANDS})
  foreach(entry ${ARGN})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 out)
    list(GET parts 1 numbers)
    separate_arguments(numbers)
    get_filename_component(outdir ${QM_DEMO_STAGE}/${folder}/${out} DIRECTORY)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
         COMMAND $<TARGET_FILE:${tool}> ${QM_DEMO_STAGE}/${folder}/${out} ${numbers})
  endforeach()
  set(QM_DEMO_COMMANDS ${commands} PARENT_SCOPE)
endfunction()
# output, seconds, frequency
set(QM_DEMO_SOUNDS "demo/hum.wav|0.5 110" "trucks/scout_engine.wav|0.5 70" "trucks/hauler_engine.wav|0.5 45"
    "water/river_flow.wav|--rush 2 150")
# The blows of the impact types, two of each kind for the sound lists to choose from.
list(APPEND QM_DEMO_SOUNDS "impact_metal1.wav|0.7 310 --hit metal" "impact_metal2.wav|0.6 390 --hit metal"
     "impact_wood1.wav|0.3 170 --hit wood" "impact_wood2.wav|0.3 210 --hit wood"
     "impact_plant1.wav|0.5 200 --hit plant" "impact_plant2.wav|0.4 200 --hit plant")
qm_demo_tool_commands(wavgen sounds ${QM_DEMO_SOUNDS})
# The demo level, written by levelgen through the game's own level writer
# (level files are stored plain), and the ground textures it makes.
set(QM_LEVEL_TEXTURES terrain/grass__d terrain/grass_dry__d terrain/dirt__d terrain/mud__d
    terrain/dirt_road__d dirt_road__s terrain/mud_wet__d terrain/mud_flat__d)
list(APPEND QM_DEMO_COMMANDS COMMAND $<TARGET_FILE:levelgen> --textures ${QM_DEMO_STAGE}/level-textures)
foreach(t ${QM_LEVEL_TEXTURES})
  list(APPEND QM_DEMO_COMMANDS COMMAND $<TARGET_FILE:texconv> ${QM_DEMO_STAGE}/level-textures/${t}.png ${t}.tga
       ${QM_DEMO_STAGE}/TexturesCache)
endforeach()
list(APPEND QM_DEMO_COMMANDS COMMAND $<TARGET_FILE:levelgen> --seed 1977 --view ${QM_DEMO_STAGE}/intro-view ${QM_DEMO_STAGE})
# The plants' bark and leaves, painted by levelgen too.
set(QM_PLANT_TEXTURES plants/bark__d plants/birch_bark__d plants/birch_leaves__da plants/pine_needles__da
    plants/bush_leaves__da grass/meadow_blades__da)
foreach(t ${QM_PLANT_TEXTURES})
  list(APPEND QM_DEMO_COMMANDS COMMAND $<TARGET_FILE:texconv> ${QM_DEMO_STAGE}/level-textures/${t}.png ${t}.tga
       ${QM_DEMO_STAGE}/TexturesCache)
endforeach()
# The dialog toolkit's GUI texture, drawn by guiart.
list(APPEND QM_DEMO_COMMANDS COMMAND $<TARGET_FILE:guiart> ${QM_DEMO_STAGE}/level-textures/ui_dialog.png
     COMMAND $<TARGET_FILE:texconv> ${QM_DEMO_STAGE}/level-textures/ui_dialog.png gui/ui_dialog__da_uncmp.tga
     ${QM_DEMO_STAGE}/TexturesCache)
# The time control's clock face, drawn by guiart too.
list(APPEND QM_DEMO_COMMANDS COMMAND $<TARGET_FILE:guiart> --clock ${QM_DEMO_STAGE}/level-textures/clock_face.png
     COMMAND $<TARGET_FILE:texconv> ${QM_DEMO_STAGE}/level-textures/clock_face.png gui/clock_face__d_uncmp.tga
     ${QM_DEMO_STAGE}/TexturesCache)
# The drive map's marks (the truck's arrow, the compass letters), drawn by guiart too.
list(APPEND QM_DEMO_COMMANDS COMMAND $<TARGET_FILE:guiart> --marks ${QM_DEMO_STAGE}/level-textures/map_marks.png
     COMMAND $<TARGET_FILE:texconv> ${QM_DEMO_STAGE}/level-textures/map_marks.png gui/map_marks__da.tga
     ${QM_DEMO_STAGE}/TexturesCache)
# The particle textures of the game's effects, drawn by sfxart.
set(QM_SFX_TEXTURES mud_clod chip leaf spark)
list(APPEND QM_DEMO_COMMANDS COMMAND $<TARGET_FILE:sfxart> ${QM_DEMO_STAGE}/level-textures)
foreach(t ${QM_SFX_TEXTURES})
  list(APPEND QM_DEMO_COMMANDS COMMAND $<TARGET_FILE:texconv> ${QM_DEMO_STAGE}/level-textures/${t}.png sfx/${t}__da.tga
       ${QM_DEMO_STAGE}/TexturesCache)
endforeach()
# The tyres' rubber, drawn by sfxart as well.
list(APPEND QM_DEMO_COMMANDS COMMAND $<TARGET_FILE:texconv> ${QM_DEMO_STAGE}/level-textures/tyre.png trucks/tyre__d.tga
     ${QM_DEMO_STAGE}/TexturesCache
     COMMAND $<TARGET_FILE:texconv> ${QM_DEMO_STAGE}/level-textures/tyre_spec.png trucks/tyre__s_uncmp.tga
     ${QM_DEMO_STAGE}/TexturesCache)
# The trucks' paint sheets, drawn by sfxart as well.
set(QM_PAINT_TEXTURES scout_paint hauler_paint trailer_paint)
foreach(t ${QM_PAINT_TEXTURES})
  list(APPEND QM_DEMO_COMMANDS COMMAND $<TARGET_FILE:texconv> ${QM_DEMO_STAGE}/level-textures/${t}.png trucks/${t}__d.tga
       ${QM_DEMO_STAGE}/TexturesCache)
endforeach()
# The front end's pictures, drawn by menuart.
list(APPEND QM_DEMO_COMMANDS COMMAND $<TARGET_FILE:menuart> ${QM_DEMO_STAGE}/level-textures)
foreach(pair "logo_big|gui/logo_qm_big__a" "logo_small|gui/logo_qm__a" "logo_mark|gui/logo_zindrel__a_uncmp"
        "credits|gui/logo_physics__a_uncmp"
        "help_layout|gui/help_layout" "calibration_brightness|gui/calibration_brightness"
        "calibration_contrast|gui/calibration_contrast")
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 png)
  list(GET parts 1 name)
  list(APPEND QM_DEMO_COMMANDS COMMAND $<TARGET_FILE:texconv> ${QM_DEMO_STAGE}/level-textures/${png}.png ${name}.tga
       ${QM_DEMO_STAGE}/TexturesCache)
endforeach()
# The intro: output, width, height, frames per second, seconds, then a flight
# over the level's view with the big logo. ASF with Windows Media codecs, which
# Debian's FFmpeg both writes and reads.
set(QM_DEMO_VIDEOS "intro.wmv|640 360 25 5 --intro ${QM_DEMO_STAGE}/intro-view ${QM_DEMO_STAGE}/level-textures/logo_big.png")
qm_demo_tool_commands(clipgen videos ${QM_DEMO_VIDEOS})
qm_manifest(QM_DEMO_MANIFEST demo ${QM_DEMO_TEXTURES} ${QM_DEMO_MESHES} ${QM_DEMO_SOUNDS} ${QM_DEMO_VIDEOS}
            ${QM_LEVEL_TEXTURES} ${QM_PLANT_TEXTURES} ${QM_SFX_TEXTURES} ${QM_PAINT_TEXTURES})
add_custom_command(OUTPUT ${QM_RUN_DIR}/Media.zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QM_DEMO_STAGE}/meshes ${QM_DEMO_STAGE}/TexturesCache ${QM_DEMO_STAGE}/sounds
          ${QM_DEMO_STAGE}/videos ${QM_DEMO_STAGE}/levels ${QM_DEMO_STAGE}/level-textures ${QM_DEMO_STAGE}/intro-view
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QM_DEMO_STAGE}/TexturesCache ${QM_DEMO_STAGE}/sounds ${QM_RUN_DIR}
  ${QM_DEMO_COMMANDS}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${QM_RUN_DIR}/Media.zip
  COMMAND ${CMAKE_COMMAND} -E tar cf ${QM_RUN_DIR}/Media.zip --format=zip -- meshes TexturesCache sounds videos levels
  WORKING_DIRECTORY ${QM_DEMO_STAGE}
  DEPENDS texconv meshgen wavgen clipgen levelgen guiart menuart sfxart ${QM_DEMO_TEXTURES} ${QM_DEMO_PARTS} ${QM_DEMO_MANIFEST}
          ${QM_TRUCK_CLASSES}/scout.xml ${QM_TRUCK_CLASSES}/hauler.xml ${QM_TRUCK_CLASSES}/default_trailer.xml
  COMMENT "Building the demo data into Media.zip"
  VERBATIM)

set(QM_RUN_OUTPUTS ${QM_MEDIA_STAMP} ${QM_SEEDS_STAMP} ${QM_RUN_DIR}/Media.zip)

# "Shaders.zip": the effect sources, scrambled like every data file the loaders
# unscramble (includes and effect files alike). Skipped when there are none.
set(QM_SHADERS_SOURCE ${PROJECT_SOURCE_DIR}/shaders)
file(GLOB_RECURSE QM_SHADER_FILES CONFIGURE_DEPENDS ${QM_SHADERS_SOURCE}/*)
list(FILTER QM_SHADER_FILES EXCLUDE REGEX "\\.md$")
qm_manifest(QM_SHADERS_MANIFEST shaders ${QM_SHADER_FILES})
if(QM_SHADER_FILES)
  set(QM_SHADERS_STAGE ${PROJECT_BINARY_DIR}/shaders-stage)
  file(MAKE_DIRECTORY ${QM_SHADERS_STAGE})
  set(QM_SHADER_NAMES)
  foreach(f ${QM_SHADER_FILES})
    file(RELATIVE_PATH rel ${QM_SHADERS_SOURCE} ${f})
    list(APPEND QM_SHADER_NAMES ${rel})
  endforeach()
  add_custom_command(OUTPUT ${QM_RUN_DIR}/Shaders.zip
    COMMAND $<TARGET_FILE:scramble> --prune ${QM_SHADERS_SOURCE} ${QM_SHADERS_STAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QM_RUN_DIR}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${QM_RUN_DIR}/Shaders.zip
    COMMAND ${CMAKE_COMMAND} -E tar cf ${QM_RUN_DIR}/Shaders.zip --format=zip -- ${QM_SHADER_NAMES}
    WORKING_DIRECTORY ${QM_SHADERS_STAGE}
    DEPENDS scramble ${QM_SHADER_FILES} ${QM_SHADERS_MANIFEST}
    COMMENT "Packing Shaders.zip"
    VERBATIM)
  list(APPEND QM_RUN_OUTPUTS ${QM_RUN_DIR}/Shaders.zip)
else()
  # No effect sources: no archive, not even a stale one.
  set(QM_SHADERS_STAMP ${PROJECT_BINARY_DIR}/run-noshaders.stamp)
  add_custom_command(OUTPUT ${QM_SHADERS_STAMP}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${QM_RUN_DIR}/Shaders.zip
    COMMAND ${CMAKE_COMMAND} -E touch ${QM_SHADERS_STAMP}
    DEPENDS ${QM_SHADERS_MANIFEST}
    VERBATIM)
  list(APPEND QM_RUN_OUTPUTS ${QM_SHADERS_STAMP})
endif()

add_custom_target(qm_run_folder ALL DEPENDS ${QM_RUN_OUTPUTS})
