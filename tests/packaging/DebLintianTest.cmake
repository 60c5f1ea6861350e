# lintian on the package (made by DebBuild.cmake): no error and no warning
# that packaging/deb/lintian-overrides does not waive. With -DHARDENED=ON,
# none of the hardening tags either, some of which lintian only reports as
# information. Run with -DWORK_DIR= -DHARDENED=.
execute_process(COMMAND lintian --fail-on error,warning --display-info ${WORK_DIR}/vesper.deb
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lintian gave ${rc}:\n${out}${err}")
endif()
if(HARDENED AND out MATCHES "hardening-")
  message(FATAL_ERROR "the programs lack hardening:\n${out}")
endif()
