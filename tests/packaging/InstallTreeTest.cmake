# `cmake --install` into a fresh prefix: the tree, the paths it names, and
# programs that run from it. Below a home-like prefix and, through DESTDIR,
# below /usr/local, where systemd --user looks for the user unit in
# different places. Run with -DBUILD_DIR= -DWORK_DIR= -DEXPECTED=.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/TreeChecks.cmake)
file(REMOVE_RECURSE ${WORK_DIR})

# destdir|prefix|user unit folder
set(cases "|${WORK_DIR}/prefix|share/systemd/user" "${WORK_DIR}/destdir|/usr/local|lib/systemd/user")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 destdir)
  list(GET fields 1 prefix)
  list(GET fields 2 unit_dir)
  set(ENV{DESTDIR} "${destdir}")
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
    RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    fail("cmake --install --prefix ${prefix} failed")
  endif()
  check_tree("${destdir}" ${prefix} ${unit_dir})
endforeach()
unset(ENV{DESTDIR})

# The system service's configuration in /etc is the package's alone (the
# trees above hold none of its other files either).
if(EXISTS ${WORK_DIR}/destdir/etc)
  fail("a plain install wrote to /etc")
endif()

set(prefix ${WORK_DIR}/prefix)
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
