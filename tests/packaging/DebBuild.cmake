# Makes the .deb with CPack and unpacks it for the tests that look at it:
# WORK_DIR/vesper.deb, its files in WORK_DIR/root and its control files in
# WORK_DIR/control. Run with -DBUILD_DIR= -DWORK_DIR= -DDEB_VERSION=.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND cpack --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${WORK_DIR}/cpack
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${out}")
endif()
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(deb ${WORK_DIR}/cpack/vesper_${DEB_VERSION}_${arch}.deb)
if(NOT EXISTS ${deb})
  message(FATAL_ERROR "no ${deb}:\n${out}")
endif()
file(RENAME ${deb} ${WORK_DIR}/vesper.deb)
file(REMOVE_RECURSE ${WORK_DIR}/cpack)
foreach(part extract control)
  execute_process(COMMAND dpkg-deb --${part} ${WORK_DIR}/vesper.deb ${WORK_DIR}/${part}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --${part} failed")
  endif()
endforeach()
file(RENAME ${WORK_DIR}/extract ${WORK_DIR}/root)
