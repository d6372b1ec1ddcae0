# Installs the build tree into a scratch prefix and checks what a user gets: the three
# programs, runnable from there, and the viewer's desktop entry pointing at the installed
# viewer by name. Run with -DBUILD_DIR=... -DPREFIX=...
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()

foreach(program brickvane brickvane-export brickvane-demo-data)
  set(path "${PREFIX}/bin/${program}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${program} is not installed in ${PREFIX}/bin")
  endif()
  # --help needs no display and no data: the installed program runs on its own.
  execute_process(COMMAND "${path}" --help RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^Usage: ${program}")
    message(FATAL_ERROR "installed ${program} --help gave ${rc}:\n${out}${err}")
  endif()
endforeach()

set(entry "${PREFIX}/share/applications/brickvane.desktop")
if(NOT EXISTS "${entry}")
  message(FATAL_ERROR "no desktop entry at ${entry}")
endif()
file(STRINGS "${entry}" lines)
foreach(want "[Desktop Entry]" "Type=Application" "Name=Brickvane" "Exec=brickvane")
  list(FIND lines "${want}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the desktop entry has no line '${want}':\n${lines}")
  endif()
endforeach()

# Nothing else: no libraries, headers or test programs.
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
set(expected bin/brickvane bin/brickvane-demo-data bin/brickvane-export
             share/applications/brickvane.desktop
             share/bash-completion/completions/brickvane
             share/bash-completion/completions/brickvane-demo-data
             share/bash-completion/completions/brickvane-export
             share/doc/brickvane/LICENSE share/doc/brickvane/README.md
             share/doc/brickvane/changelog.gz share/doc/brickvane/copyright)
foreach(size 128 16 22 24 256 32 48 64)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/brickvane.png)
endforeach()
list(APPEND expected share/icons/hicolor/scalable/apps/brickvane.svg
     share/man/man1/brickvane-demo-data.1.gz share/man/man1/brickvane-export.1.gz
     share/man/man1/brickvane.1.gz)
# three.js for the web sites brickvane-export makes.
foreach(file LICENSE build/three.core.js build/three.module.js
             examples/jsm/controls/OrbitControls.js examples/jsm/libs/meshopt_decoder.module.js
             examples/jsm/loaders/GLTFLoader.js examples/jsm/utils/BufferGeometryUtils.js
             examples/jsm/utils/SkeletonUtils.js)
  list(APPEND expected share/brickvane/three/${file})
endforeach()
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed files: ${installed}; expected ${expected}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
