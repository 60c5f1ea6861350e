# One place for the language level, warnings, strict Qt defines and sanitizers;
# every target of the project links vesper_common.
add_library(vesper_common INTERFACE)
target_compile_features(vesper_common INTERFACE cxx_std_20)
# Past -Wall -Wextra -Wpedantic: a local hiding a member or an outer name, a C
# cast that may drop const or reinterpret, a class with virtual functions whose
# destructor is not, and a cast that drops const. Qt's and GoogleTest's headers
# come from imported targets, which CMake passes as system headers, so only
# our own code is held to these. clients/cpp keeps a copy for its own build.
target_compile_options(vesper_common INTERFACE
  -Wall -Wextra -Wpedantic
  -Wshadow -Wold-style-cast -Wnon-virtual-dtor -Wcast-qual)
if(VESPER_WERROR)
  target_compile_options(vesper_common INTERFACE -Werror)
endif()
target_compile_definitions(vesper_common INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CONTEXTLESS_CONNECT
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_KEYWORDS)

# The hardening Debian builds its packages with, which lintian looks for in
# the .deb: libc calls checked against the sizes the compiler knows (only
# where the optimizer runs, which they need), a stack protector, relocations
# resolved at start and then read-only, and position-independent programs.
# The sanitizers bring checks of their own and replace the checked calls.
option(VESPER_HARDENING "Build with Debian's hardening flags" ON)
if(VESPER_HARDENING AND NOT VESPER_SANITIZE)
  target_compile_options(vesper_common INTERFACE
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
    -fstack-protector-strong)
  target_link_options(vesper_common INTERFACE LINKER:-z,relro LINKER:-z,now)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()

if(VESPER_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_compile_options(vesper_common INTERFACE ${_san})
  target_link_options(vesper_common INTERFACE ${_san})
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()
