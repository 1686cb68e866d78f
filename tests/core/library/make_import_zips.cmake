# Makes the archives that the import's tests open, with the zip tool, in OUT, from two
# small images of python3-pydicom:
#   cmake -DZIP=/usr/bin/zip -DPYDICOM=<pydicom test_files> -DOUT=<folder> -P make_import_zips.cmake
file(REMOVE_RECURSE "${OUT}")
set(src "${OUT}/src")
file(MAKE_DIRECTORY "${src}/__MACOSX")
file(COPY_FILE "${PYDICOM}/CT_small.dcm" "${src}/CT_small.dcm")
file(COPY_FILE "${PYDICOM}/MR_small.dcm" "${src}/MR_small.dcm")
file(WRITE "${src}/__MACOSX/._CT_small.dcm" "resource fork")
file(WRITE "${src}/.DS_Store" "finder")
# 4 MiB of one character, which deflate shrinks to a few KiB.
string(REPEAT "0000000000000000" 64 kib)
string(REPEAT "${kib}" 4096 zeros)
file(WRITE "${src}/zeros.dcm" "${zeros}")

include("${CMAKE_CURRENT_LIST_DIR}/../../support/zip_tool.cmake")

zip_run(-0 "${OUT}/stored.zip" CT_small.dcm MR_small.dcm)
zip_run(-9 "${OUT}/deflated.zip" CT_small.dcm MR_small.dcm)
zip_run(-9 "${OUT}/comment.zip" CT_small.dcm MR_small.dcm)
zip_comment("${OUT}/comment.zip" 40000)
zip_run(-P secret "${OUT}/encrypted.zip" CT_small.dcm)
zip_run(-Z bzip2 "${OUT}/bzip2.zip" CT_small.dcm)
file(COPY_FILE "${OUT}/stored.zip" "${src}/inner.zip")
file(COPY_FILE "${OUT}/stored.zip" "${src}/__MACOSX/inner.zip")
zip_run("${OUT}/nested.zip" CT_small.dcm inner.zip)
zip_run(-r "${OUT}/macosx.zip" CT_small.dcm __MACOSX .DS_Store)
zip_run(-9 "${OUT}/zeros.zip" zeros.dcm)
file(REMOVE_RECURSE "${src}")
file(WRITE "${OUT}/stamp" "")
