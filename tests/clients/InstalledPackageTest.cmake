# The C++ client library as another project gets it: clients/cpp configured
# and built on its own with Qt out of reach (any find_package(Qt6) fails),
# installed into a fresh prefix, then used by a consumer program found both
# ways: with find_package(VesperClient) and with pkg-config.
# Run with -DSOURCE_DIR= (the repository) -DWORK_DIR= -DCXX_FLAGS=
# [-DLAUNCHER=ccache].
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc})")
  endif()
endfunction()

set(launcher)
if(LAUNCHER)
  set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
run("configuring clients/cpp on its own"
  ${CMAKE_COMMAND} -S ${SOURCE_DIR}/clients/cpp -B ${WORK_DIR}/library -G Ninja
  -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_INSTALL_PREFIX=${prefix}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" ${launcher})
run("building clients/cpp on its own" ${CMAKE_COMMAND} --build ${WORK_DIR}/library)
run("installing clients/cpp" ${CMAKE_COMMAND} --install ${WORK_DIR}/library)

foreach(f include/vesper/VesperClient.h include/vesper/client/Client.h bin/vesper-send
          lib/libvesper_client.a lib/cmake/VesperClient/VesperClientConfig.cmake
          lib/pkgconfig/vesper-client.pc)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(READ ${prefix}/lib/pkgconfig/vesper-client.pc pc)
if(NOT pc MATCHES "prefix=${prefix}\n")
  message(FATAL_ERROR "the pkg-config file names another prefix:\n${pc}")
endif()

# find_package
run("configuring the consumer project"
  ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/clients/consumer -B ${WORK_DIR}/consumer -G Ninja
  -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
run("building the consumer project" ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run("the consumer found by find_package" ${WORK_DIR}/consumer/consumer)

# pkg-config
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs vesper-client
  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know vesper-client")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
run("building the consumer with pkg-config"
  c++ -std=c++20 ${cxx_flags} ${SOURCE_DIR}/tests/clients/consumer/main.cpp ${flags}
  -o ${WORK_DIR}/consumer_pc)
run("the consumer built with pkg-config" ${WORK_DIR}/consumer_pc)
file(REMOVE_RECURSE ${WORK_DIR})
