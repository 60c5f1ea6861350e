# vesper_install_template(<template> <destination> COMPONENT <component>
#                         [EXCLUDE_FROM_ALL])
#
# Installs <template> as <destination>/<its name without ".in">. Placeholders
# @VAR@ are filled from the configuring directory's variables, except
# @PREFIX@, which is filled when installing: the prefix is then the one really
# installed to, which for a package (CPack installs into /usr) is not the
# build's. <destination> is relative to the prefix and is read when
# installing too, so "\${VAR}" in it takes VAR from an install(CODE) before.
function(vesper_install_template template destination)
  cmake_parse_arguments(T "EXCLUDE_FROM_ALL" "COMPONENT" "" ${ARGN})
  set(exclude)
  if(T_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  set(PREFIX "@PREFIX@")
  # Staged by its path in the sources, so that two templates of one name
  # (the user and the system unit) stay apart.
  file(RELATIVE_PATH staged ${CMAKE_CURRENT_SOURCE_DIR} ${template})
  set(staged ${CMAKE_CURRENT_BINARY_DIR}/install-templates/${staged})
  configure_file(${template} ${staged} @ONLY)
  install(CODE "
    set(PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(_vesper_dest \"\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${_vesper_dest}\")
    configure_file(\"${staged}\" \"\$ENV{DESTDIR}\${_vesper_dest}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_vesper_dest}\")
  " COMPONENT ${T_COMPONENT} ${exclude})
endfunction()
