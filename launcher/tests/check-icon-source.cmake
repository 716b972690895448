# Checks that the committed launcher.ico holds the images its script draws (pixels and icon
# directory; the PNG image is compared decompressed, so another zlib build does not matter).
execute_process(COMMAND ${PYTHON} ${SCRIPT} --check ${COMMITTED} RESULT_VARIABLE same)
if(NOT same EQUAL 0)
    message(FATAL_ERROR "${COMMITTED} is not what ${SCRIPT} draws; run the script and commit")
endif()
