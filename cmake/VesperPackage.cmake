# The Debian package of the whole install: `cpack -G DEB` in the build folder
# (or `cmake --build build --target package`) writes vesper_<version>_<arch>.deb.
# The libraries the programs link are found by dpkg-shlibdeps, so the
# dependencies name the Debian packages of the machine that built it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vesper)
set(CPACK_PACKAGE_VENDOR "Vesper developers")
set(CPACK_PACKAGE_CONTACT "Vesper developers <vesper@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TCP console and log server, delayed launcher and timed message window")
set(CPACK_PACKAGE_DESCRIPTION
  "VesperSrv lets programs under observation send console lines and log rows\n\
over TCP, shows them and writes log files; Tardigo starts a command after a\n\
delay; Flashnote shows a few lines in a window that closes itself. With a C++\n\
client library (CMake package and pkg-config file), vesper-send for shells,\n\
and a Python client module with a logging handler.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python module needs an interpreter; the server opens log files with the
# desktop's opener; the logrotate example needs logrotate.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3 (>= 3.9), xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "logrotate")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# A prerm script, so that removing the package leaves no byte code of the
# Python module behind.
set(PYTHON_MODULE_DIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${VESPER_INSTALL_PYTHONDIR})
configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/prerm.in ${PROJECT_BINARY_DIR}/packaging/deb/prerm @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/deb/prerm)
# One package holds every component.
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/" "/\\\\.git/" "__pycache__")
include(CPack)
