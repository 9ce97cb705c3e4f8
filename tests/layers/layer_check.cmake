# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DTARGET=... -DHEADER=... -DREACHES=ON|OFF -P layer_check.cmake
# Builds TARGET, a source that only includes HEADER through a layer's include folders: it must compile
# when REACHES, and otherwise fail because HEADER is not found (not for any other reason). HEADER must
# be one of src/: a header that no longer is would be out of reach from everywhere.
if(NOT EXISTS ${SOURCE_DIR}/src/${HEADER})
  message(FATAL_ERROR "${HEADER} is not a header of src/: the probe would prove nothing")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(REACHES)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${HEADER} should be reachable but the probe does not build:\n${out}")
  endif()
else()
  string(FIND "${out}" "${HEADER}: No such file" found)
  if(rc EQUAL 0 OR found EQUAL -1)
    message(FATAL_ERROR "${HEADER} should be out of reach (build status ${rc}):\n${out}")
  endif()
endif()
