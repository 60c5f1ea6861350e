# `cmake --install` into a fresh prefix: the tree, the paths it names, and
# programs that run from it. Run with -DBUILD_DIR= -DWORK_DIR= -DEXPECTED=.
include(${CMAKE_CURRENT_LIST_DIR}/TreeChecks.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  fail("cmake --install failed")
endif()
check_tree("" ${prefix})

execute_process(COMMAND ${prefix}/bin/VesperSrv --version
  OUTPUT_VARIABLE version RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT version STREQUAL "VesperSrv 1.0.0.0\n")
  fail("the installed VesperSrv --version gave ${rc}: ${version}")
endif()
execute_process(COMMAND ${prefix}/bin/vesper-send --help OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fail("the installed vesper-send --help gave ${rc}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
