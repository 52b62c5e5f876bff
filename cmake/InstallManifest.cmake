# The last install step: "share/tessaly/InstallManifest.txt" lists every file the install put
# down (as installed, without DESTDIR), so uninstall knows the programs that belong to the product.
install(CODE [[
  set(manifest_lines "")
  foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    if(DEFINED ENV{DESTDIR} AND NOT "$ENV{DESTDIR}" STREQUAL "")
      string(REPLACE "$ENV{DESTDIR}" "" file "${file}")
    endif()
    string(APPEND manifest_lines "${file}\n")
  endforeach()
  file(WRITE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/tessaly/InstallManifest.txt" "${manifest_lines}")
]])
