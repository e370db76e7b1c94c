# What installing adds beside the programs (manual pages with the version, shell
# completions, the palette files, the package documents) and the packages that cpack
# makes of every install rule of the project: a .deb and a .tar.gz.

# The manual pages carry the version; installed and packaged gzipped, as man reads them.
set(ZV_MAN_PAGES zvpack zvunpack)
set(ZV_MAN_PAGES_GZ)
foreach(page ${ZV_MAN_PAGES})
  set(configured ${PROJECT_BINARY_DIR}/man/${page}.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1.in ${configured} @ONLY)
  add_custom_command(OUTPUT ${configured}.gz
    COMMAND gzip -9nkf ${configured}
    DEPENDS ${configured}
    COMMENT "Compressing the manual page ${page}.1")
  list(APPEND ZV_MAN_PAGES_GZ ${configured}.gz)
endforeach()
add_custom_target(zv_man_pages ALL DEPENDS ${ZV_MAN_PAGES_GZ})
install(FILES ${ZV_MAN_PAGES_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# bash-completion loads a command's completion from a file named after the command; the
# one file completes both programs.
foreach(program zvpack zvunpack)
  install(FILES ${PROJECT_SOURCE_DIR}/completions/zvpack.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
endforeach()
# zsh reads vendor-completions under /usr on Debian and Ubuntu and site-functions under
# other prefixes. The prefix is only known when installing: cpack installs under /usr.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(zv_zsh_dir \"\${CMAKE_INSTALL_PREFIX}/share/zsh/vendor-completions\")
  else()
    set(zv_zsh_dir \"\${CMAKE_INSTALL_PREFIX}/share/zsh/site-functions\")
  endif()
  file(INSTALL \"${PROJECT_SOURCE_DIR}/completions/_zvpack\" DESTINATION \"\${zv_zsh_dir}\")
")

# The built-in palettes as palette files, for painting in them and for -palette.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/palettes/ DESTINATION ${CMAKE_INSTALL_DATADIR}/zvpack/palettes)

# Debian's policy wants the change log of a package without a Debian revision gzipped in
# the documentation folder, as changelog.gz.
configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_BINARY_DIR}/doc/changelog COPYONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
  COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/doc/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog
  COMMENT "Compressing the change log")
add_custom_target(zv_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_NAME zvpack)
set(CPACK_PACKAGE_VENDOR "The Zarvel tools authors")
set(CPACK_PACKAGE_CONTACT "Zarvel tools maintainers <maintainers@users.noreply.c-seed-7e79f270.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converters between pictures and Zarvel screen images")
# The kinds of picture this build reads, as zvpack's banner names them.
set(zv_read_kinds "every kind of Windows bitmap")
foreach(kind PNG JPEG WebP GIF)
  string(TOUPPER ${kind} option)
  if(ZV_${option})
    string(APPEND zv_read_kinds ", ${kind}")
  endif()
endforeach()
string(REGEX REPLACE ", ([^,]*)$" " and \\1" zv_read_kinds "${zv_read_kinds}")
set(CPACK_PACKAGE_DESCRIPTION
  "zvpack packs pictures into Zarvel screen images, the 16-colour\n"
  "character-cell format in which every 8-pixel cell line shows two palette\n"
  "colours, with tone adjustments, scaling, filters and error diffusion.\n"
  "It reads ${zv_read_kinds}.\n"
  "zvunpack turns Zarvel screen images back into bitmaps.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/packaging/copyright)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shared library among the install rules gets its shlibs file and ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# dpkg runs ldconfig once after all packages when the package asks for it by trigger.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
