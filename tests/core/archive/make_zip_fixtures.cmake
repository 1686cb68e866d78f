# Makes the archives that the ZIP reader's tests open, with the zip tool, in OUT.
#   cmake -DZIP=/usr/bin/zip -DOUT=<folder> -P make_zip_fixtures.cmake
# Entry contents are small texts the tests know: a.dcm holds "alpha\n", b.dcm 400 lines of
# "bravo <n>\n" (so that deflate has something to shrink).
file(REMOVE_RECURSE "${OUT}")
set(src "${OUT}/src")
file(MAKE_DIRECTORY "${src}/scans" "${src}/__MACOSX/scans")
file(WRITE "${src}/scans/a.dcm" "alpha\n")
set(bravo "")
foreach(n RANGE 1 400)
  string(APPEND bravo "bravo ${n}\n")
endforeach()
file(WRITE "${src}/scans/b.dcm" "${bravo}")
file(WRITE "${src}/__MACOSX/scans/._a.dcm" "fork")
file(WRITE "${src}/.DS_Store" "finder")
file(WRITE "${src}/README.TXT" "readme")
file(WRITE "${src}/license.md" "license")
file(WRITE "${src}/DICOMDIR" "index")

include("${CMAKE_CURRENT_LIST_DIR}/../../support/zip_tool.cmake")

zip_run(-0 -r "${OUT}/stored.zip" scans)
zip_run(-9 -r "${OUT}/deflated.zip" scans)
zip_run(-P secret "${OUT}/encrypted.zip" scans/a.dcm)
zip_run(-Z bzip2 "${OUT}/bzip2.zip" scans/b.dcm)
file(COPY_FILE "${OUT}/stored.zip" "${src}/inner.ZIP")
file(COPY_FILE "${OUT}/stored.zip" "${src}/__MACOSX/inner.zip")
zip_run("${OUT}/nested.zip" scans/a.dcm inner.ZIP)
zip_run(-r "${OUT}/ignored.zip" scans __MACOSX .DS_Store README.TXT license.md DICOMDIR)
zip_run("${OUT}/comment.zip" scans/a.dcm)
zip_comment("${OUT}/comment.zip" 40000)
# Input from a pipe: the entry gets a data descriptor and ZIP64 extra fields, while the
# central directory keeps the classic 32-bit sizes.
execute_process(COMMAND "${ZIP}" -q "${OUT}/piped.zip" - WORKING_DIRECTORY "${src}"
                INPUT_FILE "${src}/scans/b.dcm" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zip from a pipe failed: ${rc}")
endif()
# Forced ZIP64 end records: the classic end record points nowhere.
zip_run(-fz "${OUT}/zip64.zip" scans/a.dcm)
file(WRITE "${OUT}/stamp" "")
