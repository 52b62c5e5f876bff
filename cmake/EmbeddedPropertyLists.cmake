# Embeds a program's information property list and its launchd property list into ELF sections
# of the executable, where EmbeddedPropertyList (platform/) reads them back from the file:
#   tessaly_embed_property_lists(<target> [INFO_PLIST <file>] [LAUNCHD_PLIST <file>])
# The sections are added after each link; a changed list relinks the target.
set(TESSALY_INFO_PLIST_SECTION ".tessaly_info_plist")
set(TESSALY_LAUNCHD_PLIST_SECTION ".tessaly_launchd_plist")

function(tessaly_embed_property_lists target)
  cmake_parse_arguments(ARG "" "INFO_PLIST;LAUNCHD_PLIST" "" ${ARGN})
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "objcopy is needed to embed property lists into ${target}")
  endif()
  set(objcopy_args)
  foreach(kind INFO LAUNCHD)
    if(NOT ARG_${kind}_PLIST)
      continue()
    endif()
    get_filename_component(plist ${ARG_${kind}_PLIST} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
    set(section ${TESSALY_${kind}_PLIST_SECTION})
    list(APPEND objcopy_args --add-section ${section}=${plist}
         --set-section-flags ${section}=contents,readonly)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${plist})
  endforeach()
  if(NOT objcopy_args)
    message(FATAL_ERROR "tessaly_embed_property_lists(${target}) names no property list")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_OBJCOPY} ${objcopy_args} $<TARGET_FILE:${target}>
                     COMMENT "Embedding property lists into ${target}" VERBATIM)
endfunction()
