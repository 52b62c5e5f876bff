# Folders the install makes are 0755 whatever the umask: CMake makes them with that mode, which
# the umask then narrows (under umask 077 to 0700, so the signed-in user's application could not
# reach its own programs). Folders that were there before keep their modes: a site's own
# /usr/local/share, say, is none of the install's business.
#
# tessaly_install_record_folders() must run as the first install step: it notes the topmost
# missing folder on the way from / to each destination. tessaly_install_open_folders(), the
# last, opens those and every folder below them, all made by this install.
set(TESSALY_INSTALL_FOLDERS bin libexec/tessaly share/tessaly share/dbus-1/services
    share/applications share/polkit-1/actions)

function(tessaly_install_record_folders)
  install(CODE "
    set(tessaly_made_folders \"\")
    foreach(destination IN ITEMS ${TESSALY_INSTALL_FOLDERS})
      set(folder \"\")
      string(REPLACE \"/\" \";\" names \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${destination}\")
      foreach(name IN LISTS names)
        if(name STREQUAL \"\")
          continue()
        endif()
        string(APPEND folder \"/\${name}\")
        if(NOT EXISTS \"\${folder}\" AND NOT IS_SYMLINK \"\${folder}\")
          list(APPEND tessaly_made_folders \"\${folder}\")
          break()
        endif()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES tessaly_made_folders)")
endfunction()

function(tessaly_install_open_folders)
  install(CODE [[
    foreach(top IN LISTS tessaly_made_folders)
      if(NOT IS_DIRECTORY "${top}" OR IS_SYMLINK "${top}")
        continue()
      endif()
      file(GLOB_RECURSE below LIST_DIRECTORIES true "${top}/*")
      foreach(folder IN ITEMS "${top}" ${below})
        if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
          file(CHMOD "${folder}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
               GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        endif()
      endforeach()
    endforeach()
  ]])
endfunction()
