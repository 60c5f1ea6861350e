# The Debian package of the whole install: `cpack -G DEB` in the build folder
# (or `cmake --build build --target package`) writes
# vesper_<version>-<revision>_<arch>.deb. The libraries the programs link are
# found by dpkg-shlibdeps, so the dependencies name the Debian packages of the
# machine that built it.
#
# One package, not four (server, tools, client library, Python module): the
# programs share one version and are installed together by the people who
# use them; splitting would mean four sets of control scripts, documentation
# folders and lintian checks for a suite this small. What lintian still says
# of the one package, and why each is waived, is in
# packaging/deb/lintian-overrides.

# Whoever publishes a build of the package puts their address here. The
# project has no mail domain of its own, and an invented one could be a
# stranger's: .invalid (RFC 2606) can belong to nobody, and lintian takes it
# as a well-formed address.
set(VESPER_PACKAGE_MAINTAINER "Vesper developers <vesper-dev@vesper.invalid>" CACHE STRING
  "Maintainer field of the Debian package and of its changelog")
# The Debian revision: the package is built from the project's own 1.0.0
# sources, so its version is 1.0.0-<revision> and its changelog is
# changelog.Debian, as lintian expects of a package that is not Debian's own.
set(VESPER_DEB_REVISION 1 CACHE STRING "Debian revision of the package version")

include(GNUInstallDirs)
set(_deb_version ${PROJECT_VERSION}-${VESPER_DEB_REVISION})
set(_deb_in ${PROJECT_SOURCE_DIR}/packaging/deb)
set(_deb_out ${PROJECT_BINARY_DIR}/packaging/deb)
set(_deb_docdir ${CMAKE_INSTALL_DATADIR}/doc/vesper)

# The changelog's newest entry is the version being packaged: a new version
# in project() or a new revision needs its entry first.
file(STRINGS ${_deb_in}/changelog.in _changelog_head LIMIT_COUNT 1)
if(NOT _changelog_head MATCHES "^vesper \\(${_deb_version}\\) ")
  message(FATAL_ERROR "packaging/deb/changelog.in has no entry for ${_deb_version} at its top: ${_changelog_head}")
endif()
configure_file(${_deb_in}/changelog.in ${_deb_out}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${_deb_out}/changelog.Debian.gz
  COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${_deb_out}/changelog.Debian ${_deb_out}/changelog.Debian.gz
  DEPENDS ${_deb_out}/changelog.Debian
  VERBATIM)
add_custom_target(deb_changelog ALL DEPENDS ${_deb_out}/changelog.Debian.gz)

# The copyright file in Debian's machine-readable form, with the licence's
# text taken from LICENSE: every line indented by one blank, a blank line
# written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _license)
string(FIND "${_license}" "Permission is hereby granted" _start)
string(SUBSTRING "${_license}" ${_start} -1 _license)
string(STRIP "${_license}" _license)
string(REPLACE "\n\n" "\n.\n" _license "${_license}")
string(REPLACE "\n" "\n " VESPER_LICENSE_TEXT " ${_license}")
configure_file(${_deb_in}/copyright.in ${_deb_out}/copyright @ONLY)

# Files of the package alone, in the component the system service's files are
# in (packaging/CMakeLists.txt), which a plain `cmake --install` leaves out.
install(FILES ${_deb_out}/copyright ${_deb_out}/changelog.Debian.gz
  DESTINATION ${_deb_docdir} COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${_deb_in}/lintian-overrides RENAME vesper
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vesper)
set(CPACK_PACKAGE_VENDOR "Vesper developers")
set(CPACK_PACKAGE_CONTACT "${VESPER_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VESPER_DEB_REVISION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TCP console and log server, delayed launcher and timed message window")
set(CPACK_PACKAGE_DESCRIPTION
  "VesperSrv lets programs under observation send console lines and log rows\n\
over TCP, shows them and writes log files; Tardigo starts a command after a\n\
delay; Flashnote shows a few lines in a window that closes itself. With a C++\n\
client library (CMake package and pkg-config file), vesper-send for shells,\n\
and a Python client module with a logging handler. VesperSrv runs as a system\n\
service or as a systemd user service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's scripts make the service's user with adduser; dpkg-shlibdeps
# adds the libraries the programs link to this.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
# The Python module needs an interpreter; the server opens log files with the
# desktop's opener; the logrotate example needs logrotate; a program that
# links the client library (static) links OpenSSL too, and the README's team
# CA is made with the openssl command.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3 (>= 3.9), xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "logrotate, libssl-dev, openssl")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# postinst makes the service's user and log folder and starts the service,
# prerm stops it and takes the Python module's byte code away, postrm clears
# the service's folders at purge; conffiles marks its configuration.
set(PYTHON_MODULE_DIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${VESPER_INSTALL_PYTHONDIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA)
foreach(script postinst prerm postrm)
  configure_file(${_deb_in}/${script}.in ${_deb_out}/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_deb_out}/${script})
endforeach()
list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_deb_in}/conffiles)
# Every component in one package, the package-only one among them.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL programs vesper_client python deb)
# CPack strips the programs; the static library keeps its symbols, which
# linking needs, and loses its debugging sections here, as dh_strip does.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/VesperDebStrip.cmake)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/" "/\\\\.git/" "__pycache__")
include(CPack)
