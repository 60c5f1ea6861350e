# Checks shared by the install tree and the package's tree.
#   check_tree(<root> <prefix> <user unit folder>): <root><prefix> holds
#   exactly the files of EXPECTED (plus the CMake package's per-configuration
#   target files) and the user unit in <user unit folder>, and the files that
#   name paths name those below <prefix>.

function(fail message)
  message(FATAL_ERROR "${message}")
endfunction()

function(expect_match file regex)
  file(READ ${file} text)
  if(NOT text MATCHES "${regex}")
    fail("${file} does not match ${regex}:\n${text}")
  endif()
endfunction()

function(check_tree root prefix unit_dir)
  set(top ${root}${prefix})
  string(REPLACE "," ";" expected "${EXPECTED}")
  list(APPEND expected ${unit_dir}/vesper-server.service)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${top} ${top}/*)
  list(FILTER found EXCLUDE REGEX "cmake/VesperClient/VesperClientTargets-[a-z]+\\.cmake$")
  list(SORT found)
  list(SORT expected)
  if(NOT found STREQUAL expected)
    set(missing ${expected})
    list(REMOVE_ITEM missing ${found})
    set(extra ${found})
    list(REMOVE_ITEM extra ${expected})
    fail("installed tree differs: missing [${missing}], unexpected [${extra}]")
  endif()

  # Each desktop entry starts an installed program and shows an installed icon.
  foreach(entry vesper-server vesper-tardigo vesper-flashnote)
    set(file ${top}/share/applications/${entry}.desktop)
    expect_match(${file} "\\[Desktop Entry\\]\nType=Application\n")
    file(STRINGS ${file} exec REGEX "^Exec=")
    string(REGEX REPLACE "^Exec=([^ ]+).*" "\\1" program "${exec}")
    if(NOT EXISTS ${top}/bin/${program})
      fail("${entry}.desktop starts ${program}, which is not installed")
    endif()
    file(STRINGS ${file} icon REGEX "^Icon=")
    string(REGEX REPLACE "^Icon=" "" icon "${icon}")
    if(NOT EXISTS ${top}/share/icons/hicolor/scalable/apps/${icon}.svg)
      fail("${entry}.desktop shows the icon ${icon}, which is not installed")
    endif()
  endforeach()

  # Paths are those of the prefix installed to, not of the build.
  set(unit ${top}/${unit_dir}/vesper-server.service)
  expect_match(${unit} "\nExecStart=${prefix}/bin/VesperSrv --headless\n")
  expect_match(${unit} "install -D -m 0644 \"${prefix}/share/vesper/VesperProperties.txt\"")
  expect_match(${unit} "\nRestart=on-failure\n")
  file(GLOB pc ${top}/*/pkgconfig/vesper-client.pc ${top}/*/*/pkgconfig/vesper-client.pc)
  expect_match(${pc} "^prefix=${prefix}\n")
  # The installed sample keeps the server to this machine and logs below the user's state folder.
  set(sample ${top}/share/vesper/VesperProperties.txt)
  expect_match(${sample} "\nVesperServer.ListenAddress=127.0.0.1\n")
  expect_match(${sample} "\nVesperServer.LogDirectory=\\$XDG_STATE_HOME/vesper/logs\n")
  expect_match(${sample} "\nVesperServer.WebListen=127.0.0.1:4801\n")
endfunction()
