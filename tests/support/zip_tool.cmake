# zip_run(<zip arguments>...): runs the zip tool ${ZIP} quietly and without extra file
# attributes, in the folder ${src} of the calling script; a failure stops the script.
function(zip_run)
  execute_process(COMMAND "${ZIP}" -q -X ${ARGN} WORKING_DIRECTORY "${src}"
                  RESULT_VARIABLE rc INPUT_FILE /dev/null)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "zip ${ARGN} failed: ${rc}")
  endif()
endfunction()
