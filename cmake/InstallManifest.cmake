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
  # Uninstall trusts it (as root): nobody else may write it, whatever the umask.
  set(manifest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/tessaly/InstallManifest.txt")
  file(WRITE "${manifest}" "${manifest_lines}")
  file(CHMOD "${manifest}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
]])
