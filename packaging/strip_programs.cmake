# Run by cpack after the install step: strips the programs in the staging tree as dh_strip
# does, without the sections that only name the compiler (.comment, .note).
file(GLOB programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/bin/*")
find_program(strip_tool strip REQUIRED)
foreach(program IN LISTS programs)
  execute_process(COMMAND ${strip_tool} --remove-section=.comment --remove-section=.note
                          "${program}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "strip ${program} failed (${rc})")
  endif()
endforeach()
