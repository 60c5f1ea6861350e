# vesper_embed_version_block(<target>
#   FILE_VERSION <a.b.c.d> PRODUCT_VERSION <a.b.c.d>
#   LANGUAGE <hex> CODE_PAGE <hex>
#   STRINGS <key> <value> [<key> <value> ...]
#   [DEPENDS <file> ...])
#
# Links a version block into <target>: the fixed versions and the string keys
# in the order given, which is the order in which the version record takes
# them. The block is a plain byte array in the program's read-only data, where
# programVersionBlock() finds it and where a tool that scans the program file
# for a version block finds it too. A program without it simply has no version
# block. DEPENDS names the files the values come from, so that a change there
# writes the block again.
function(vesper_embed_version_block target)
  cmake_parse_arguments(V "" "FILE_VERSION;PRODUCT_VERSION;LANGUAGE;CODE_PAGE" "STRINGS;DEPENDS" ${ARGN})
  set(strings ${V_STRINGS})
  set(arguments)
  while(strings)
    list(POP_FRONT strings key value)
    list(APPEND arguments --string ${key} ${value})
  endwhile()

  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_block.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND vesper_version_block_gen
            --output ${out}
            --file-version ${V_FILE_VERSION}
            --product-version ${V_PRODUCT_VERSION}
            --language ${V_LANGUAGE}
            --code-page ${V_CODE_PAGE}
            ${arguments}
    DEPENDS vesper_version_block_gen ${CMAKE_CURRENT_FUNCTION_LIST_FILE} ${V_DEPENDS}
    COMMENT "Writing the version block of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
