# vesper_embed_version_info(<target>)
#
# Links VesperSrv's version block into <target> (see vesper_embed_version_block
# in about/VersionBlock.cmake): file and product version 1.0.0.0 and the ten
# standard string keys.
function(vesper_embed_version_info target)
  vesper_embed_version_block(${target}
    FILE_VERSION 1.0.0.0
    PRODUCT_VERSION 1.0.0.0
    LANGUAGE 0409
    CODE_PAGE 04B0
    STRINGS
      CompanyName      "Vesper developers"
      FileDescription  "VesperSrv: TCP console and log server"
      FileVersion      "1.0.0.0"
      InternalName     "VesperSrv"
      LegalCopyright   "Copyright (C) 2006 Vesper developers"
      LegalTrademarks  "Vesper"
      OriginalFilename "VesperSrv"
      ProductName      "Vesper"
      ProductVersion   "1.0.0.0"
      Comments         "Console and log server for programs under observation"
    DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
endfunction()
