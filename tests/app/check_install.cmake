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
file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
set(expected bin/brickvane bin/brickvane-demo-data bin/brickvane-export
             share/applications/brickvane.desktop)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed files: ${installed}; expected ${expected}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
