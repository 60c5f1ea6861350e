# Run by CPack on the package's staged files (CPACK_PRE_BUILD_SCRIPTS), after
# its own strip of the programs, to do what dh_strip does besides: the
# compiler's notes go from programs and archives, and the static libraries
# lose their debugging sections but keep the symbol table that linking needs,
# in deterministic archives so that the package's bytes do not change from
# build to build.
function(strip_staged)
  execute_process(COMMAND strip ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "strip ${ARGN} failed: ${err}")
  endif()
endfunction()

# The staged tree is below a folder of the component grouping's name.
file(GLOB_RECURSE _staged LIST_DIRECTORIES false ${CPACK_TEMPORARY_DIRECTORY}/*)
set(_archives ${_staged})
list(FILTER _archives INCLUDE REGEX "\\.a$")
foreach(archive IN LISTS _archives)
  strip_staged(--strip-debug --remove-section=.comment --remove-section=.note
    --enable-deterministic-archives ${archive})
endforeach()
set(_programs ${_staged})
list(FILTER _programs INCLUDE REGEX "/usr/bin/[^/]+$")
if(NOT _programs)
  message(FATAL_ERROR "no programs staged below ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(program IN LISTS _programs)
  strip_staged(--remove-section=.comment --remove-section=.note ${program})
endforeach()
