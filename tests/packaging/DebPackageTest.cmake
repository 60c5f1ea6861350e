# The .deb that CPack makes (unpacked by DebBuild.cmake), looked at as files
# (installing it needs root and a running systemd, which no test has): its
# control fields and dependencies, its tree below /usr with the paths filled
# in for /usr, the system service's configuration, stripped programs, and the
# scripts that make the service's user and clean up at removal. Run with
# -DWORK_DIR= -DEXPECTED= -DDEB_VERSION=.
include(${CMAKE_CURRENT_LIST_DIR}/TreeChecks.cmake)
set(deb ${WORK_DIR}/vesper.deb)
set(root ${WORK_DIR}/root)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)

function(field name expected_regex)
  execute_process(COMMAND dpkg-deb --field ${deb} ${name} OUTPUT_VARIABLE value
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT value MATCHES "${expected_regex}")
    fail("${name}: '${value}' does not match ${expected_regex}")
  endif()
endfunction()
field(Package "^vesper$")
field(Version "^${DEB_VERSION}$")
field(Architecture "^${arch}$")
# What dpkg-shlibdeps found the programs to link, by Debian 12's package
# names, and adduser for the scripts.
foreach(dependency libc6 libstdc\\+\\+6 libqt6core6 libqt6gui6 libqt6widgets6)
  field(Depends "(^|, )${dependency} \\(>= [^)]+\\)(,|$)")
endforeach()
field(Depends "(^|, )adduser(,|$)")
field(Recommends "python3")
field(Maintainer ".+ <.+>")

# Below /usr, and the system service's configuration in /etc, marked as a
# conffile: nothing else.
check_tree(${root} /usr lib/systemd/user)
file(GLOB top RELATIVE ${root} ${root}/*)
if(NOT top STREQUAL "etc;usr")
  fail("the package has files outside /usr and /etc: ${top}")
endif()
file(GLOB_RECURSE etc RELATIVE ${root} ${root}/etc/*)
if(NOT etc STREQUAL "etc/vesper/VesperProperties.txt")
  fail("the package's /etc holds ${etc}")
endif()
file(READ ${WORK_DIR}/control/conffiles conffiles)
if(NOT conffiles STREQUAL "/etc/vesper/VesperProperties.txt\n")
  fail("conffiles: ${conffiles}")
endif()
set(config ${root}/etc/vesper/VesperProperties.txt)
expect_match(${config} "\nVesperServer.ListenAddress=127.0.0.1\n")
expect_match(${config} "\nVesperServer.LogDirectory=/var/log/vesper\n")

# The system unit runs the installed program as the package's user, on the
# package's configuration, and may write the log folder alone.
set(unit ${root}/usr/lib/systemd/system/vesper-server.service)
expect_match(${unit} "\nExecStart=/usr/bin/VesperSrv --headless --config /etc/vesper/VesperProperties.txt\n")
foreach(setting "User=vesper" "LogsDirectory=vesper" "StateDirectory=vesper" "ReadWritePaths=/var/log/vesper"
    "ProtectSystem=strict" "ProtectHome=yes" "PrivateTmp=yes" "NoNewPrivileges=yes" "WantedBy=multi-user.target")
  expect_match(${unit} "\n${setting}\n")
endforeach()

foreach(program VesperSrv Tardigo Flashnote vesper-send)
  execute_process(COMMAND file -b ${root}/usr/bin/${program} OUTPUT_VARIABLE type)
  if(NOT type MATCHES "ELF" OR type MATCHES "not stripped")
    fail("${program} is not a stripped program: ${type}")
  endif()
endforeach()

# The user is made once, as a system user whose home is the state folder.
expect_match(${WORK_DIR}/control/postinst
  "getent passwd vesper >/dev/null; then\n +adduser --system --group --home /var/lib/vesper --no-create-home")
# The system service is left to the admin to enable: on a desktop the user
# unit serves the same port.
file(READ ${WORK_DIR}/control/postinst postinst)
if(postinst MATCHES "\n[ \t]*(deb-systemd-helper enable|deb-systemd-invoke start|systemctl [^\n]*(enable|start))")
  fail("the package enables or starts the system service:\n${postinst}")
endif()
expect_match(${WORK_DIR}/control/prerm "deb-systemd-invoke stop vesper-server.service")
expect_match(${WORK_DIR}/control/prerm "rm -f /usr/lib/python3/dist-packages/__pycache__/vesper_client")
expect_match(${WORK_DIR}/control/postrm "rm -rf /var/log/vesper /var/lib/vesper")
