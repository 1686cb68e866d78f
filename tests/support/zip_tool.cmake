# zip_run(<zip arguments>...): runs the zip tool ${ZIP} quietly and without extra file
# attributes, in the folder ${src} of the calling script; a failure stops the script.
function(zip_run)
  execute_process(COMMAND "${ZIP}" -q -X ${ARGN} WORKING_DIRECTORY "${src}"
                  RESULT_VARIABLE rc INPUT_FILE /dev/null)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "zip ${ARGN} failed: ${rc}")
  endif()
endfunction()

# zip_comment(<archive> <length>): gives the archive a comment of <length> letters "c",
# which the zip tool reads from its standard input.
function(zip_comment archive length)
  string(REPEAT "c" ${length} comment)
  file(WRITE "${archive}.comment" "${comment}")
  execute_process(COMMAND "${ZIP}" -q -z "${archive}" WORKING_DIRECTORY "${src}"
                  INPUT_FILE "${archive}.comment" RESULT_VARIABLE rc)
  file(REMOVE "${archive}.comment")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "zip -z ${archive} failed: ${rc}")
  endif()
endfunction()
