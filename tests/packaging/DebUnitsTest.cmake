# The package's units as systemd-analyze verify judges them: the system unit
# and the user unit. verify needs no running systemd, but does need the
# program that ExecStart names to be there, and /usr/bin/VesperSrv is only in
# the unpacked package: each unit is verified in a copy that names that
# program by its unpacked path, every other line as the package has it. (Its
# --root option would take the unpacked tree, but then also wants systemd's
# own targets there.) verify ends with 0 after some complaints, such as an
# unknown setting, so anything it prints fails the test. Run with -DWORK_DIR=.
set(root ${WORK_DIR}/root)
set(check ${WORK_DIR}/units)
file(REMOVE_RECURSE ${check})

# manager|unit folder
foreach(case "system|system" "user|user")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 manager)
  list(GET fields 1 folder)
  set(unit ${root}/usr/lib/systemd/${folder}/vesper-server.service)
  file(READ ${unit} text)
  string(REPLACE "\nExecStart=/usr/bin/VesperSrv " "\nExecStart=${root}/usr/bin/VesperSrv " copy "${text}")
  if(copy STREQUAL text)
    message(FATAL_ERROR "the ${manager} unit does not start /usr/bin/VesperSrv:\n${text}")
  endif()
  file(WRITE ${check}/${manager}/vesper-server.service "${copy}")
  # The user manager wants a runtime folder of the user's.
  file(MAKE_DIRECTORY ${check}/runtime)
  file(CHMOD ${check}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env XDG_RUNTIME_DIR=${check}/runtime
      systemd-analyze --${manager} verify --man=no ${check}/${manager}/vesper-server.service
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "systemd-analyze --${manager} verify gave ${rc}:\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${check})
