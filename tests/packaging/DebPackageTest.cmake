# The .deb that CPack makes, looked at with dpkg-deb (installing it needs
# root, which no test has): its control fields and dependencies, its tree
# below /usr with the paths filled in for /usr, stripped programs, and the
# script that cleans up at removal. Run with -DBUILD_DIR= -DWORK_DIR=
# -DEXPECTED= -DVERSION=.
include(${CMAKE_CURRENT_LIST_DIR}/TreeChecks.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND cpack --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  fail("cpack failed:\n${out}")
endif()
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(deb ${WORK_DIR}/vesper_${VERSION}_${arch}.deb)
if(NOT EXISTS ${deb})
  fail("no ${deb}:\n${out}")
endif()

function(field name expected_regex)
  execute_process(COMMAND dpkg-deb --field ${deb} ${name} OUTPUT_VARIABLE value
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT value MATCHES "${expected_regex}")
    fail("${name}: '${value}' does not match ${expected_regex}")
  endif()
endfunction()
field(Package "^vesper$")
field(Version "^${VERSION}$")
field(Architecture "^${arch}$")
# What dpkg-shlibdeps found the programs to link, by Debian 12's package names.
foreach(dependency libc6 libstdc\\+\\+6 libqt6core6 libqt6gui6 libqt6widgets6)
  field(Depends "(^|, )${dependency} \\(>= [^)]+\\)(,|$)")
endforeach()
field(Recommends "python3")
field(Maintainer ".+ <.+>")

execute_process(COMMAND dpkg-deb --extract ${deb} ${WORK_DIR}/root RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fail("dpkg-deb --extract failed")
endif()
check_tree(${WORK_DIR}/root /usr)
foreach(program VesperSrv Tardigo Flashnote vesper-send)
  execute_process(COMMAND file -b ${WORK_DIR}/root/usr/bin/${program} OUTPUT_VARIABLE type)
  if(NOT type MATCHES "ELF" OR type MATCHES "not stripped")
    fail("${program} is not a stripped program: ${type}")
  endif()
endforeach()

execute_process(COMMAND dpkg-deb --control ${deb} ${WORK_DIR}/control RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK_DIR}/control/prerm)
  fail("the package has no prerm script")
endif()
expect_match(${WORK_DIR}/control/prerm "rm -f /usr/lib/python3/dist-packages/__pycache__/vesper_client")
file(REMOVE_RECURSE ${WORK_DIR})
