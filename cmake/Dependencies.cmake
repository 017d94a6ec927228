# Every outside library comes from Debian's packages (scripts/setup.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

function(qm_pkg alias)
  pkg_check_modules(${alias}_PKG REQUIRED IMPORTED_TARGET ${ARGN})
  add_library(qm::${alias} INTERFACE IMPORTED GLOBAL)
  target_link_libraries(qm::${alias} INTERFACE PkgConfig::${alias}_PKG)
endfunction()

qm_pkg(sdl2 sdl2)
qm_pkg(epoxy epoxy)
qm_pkg(egl egl)
qm_pkg(bullet bullet)
qm_pkg(openal openal)
qm_pkg(ffmpeg libavformat libavcodec libavutil libswscale libswresample)
qm_pkg(freetype freetype2)
qm_pkg(fontconfig fontconfig)
qm_pkg(png libpng)
qm_pkg(stb stb)
qm_pkg(zlib zlib)
qm_pkg(lua lua5.1)
qm_pkg(physfs physfs)

qm_pkg(pugixml pugixml)

find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
