# vesper_embed_version_info(<target>)
#
# Links VesperSrv's version block into <target>: file and product version
# 1.0.0.0 and the ten standard string keys, in the order in which the version
# record takes them. The block is a plain byte array in the program's
# read-only data, where programVersionBlock() (about library) finds it and
# where a tool that scans the program file for a version block finds it too.
# A program without it simply has no version block.
function(vesper_embed_version_info target)
  set(strings
    CompanyName      "Vesper developers"
    FileDescription  "VesperSrv: TCP console and log server"
    FileVersion      "1.0.0.0"
    InternalName     "VesperSrv"
    LegalCopyright   "Copyright (C) 2006 Vesper developers"
    LegalTrademarks  "Vesper"
    OriginalFilename "VesperSrv"
    ProductName      "Vesper"
    ProductVersion   "1.0.0.0"
    Comments         "Console and log server for programs under observation")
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
            --file-version 1.0.0.0
            --product-version 1.0.0.0
            --language 0409
            --code-page 04B0
            ${arguments}
    DEPENDS vesper_version_block_gen ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Writing the version block of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
