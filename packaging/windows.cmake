# The Windows release: one .zip with both programs (stripped), the README, the licence,
# the manual pages as plain text and the palette files, made by the target windows_zip:
#   cmake --build build-windows --target windows_zip
set(ZV_WINDOWS_NAME zvpack-${PROJECT_VERSION}-windows-x86_64)
set(ZV_WINDOWS_STAGE ${PROJECT_BINARY_DIR}/${ZV_WINDOWS_NAME})
set(ZV_WINDOWS_ZIP ${PROJECT_BINARY_DIR}/${ZV_WINDOWS_NAME}.zip)
find_program(ZV_GROFF groff REQUIRED)

set(ZV_WINDOWS_PAGES)
foreach(page zvpack zvunpack)
  set(configured ${PROJECT_BINARY_DIR}/man/${page}.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1.in ${configured} @ONLY)
  # Plain ASCII without the overstrikes of bold and underlined text, for any text viewer.
  add_custom_command(OUTPUT ${ZV_WINDOWS_STAGE}/${page}.txt
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZV_WINDOWS_STAGE}
    COMMAND ${ZV_GROFF} -man -Tascii -P-cbou ${configured} > ${ZV_WINDOWS_STAGE}/${page}.txt
    DEPENDS ${configured}
    COMMENT "Writing the manual page ${page}.1 as text")
  list(APPEND ZV_WINDOWS_PAGES ${ZV_WINDOWS_STAGE}/${page}.txt)
endforeach()

set(ZV_WINDOWS_FILES zvpack.exe zvunpack.exe README.md LICENSE.txt zvpack.txt zvunpack.txt
  palettes)
list(TRANSFORM ZV_WINDOWS_FILES PREPEND ${ZV_WINDOWS_NAME}/)
add_custom_command(OUTPUT ${ZV_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZV_WINDOWS_STAGE}
  COMMAND ${CMAKE_STRIP} -o ${ZV_WINDOWS_STAGE}/zvpack.exe $<TARGET_FILE:zvpack>
  COMMAND ${CMAKE_STRIP} -o ${ZV_WINDOWS_STAGE}/zvunpack.exe $<TARGET_FILE:zvunpack>
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${ZV_WINDOWS_STAGE}/README.md
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/copyright
          ${ZV_WINDOWS_STAGE}/LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/palettes
          ${ZV_WINDOWS_STAGE}/palettes
  COMMAND ${CMAKE_COMMAND} -E rm -f ${ZV_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${ZV_WINDOWS_ZIP} --format=zip --
          ${ZV_WINDOWS_FILES}
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  DEPENDS zvpack zvunpack ${ZV_WINDOWS_PAGES} ${PROJECT_SOURCE_DIR}/README.md
          ${PROJECT_SOURCE_DIR}/packaging/copyright
  COMMENT "Packing ${ZV_WINDOWS_NAME}.zip")
add_custom_target(windows_zip ALL DEPENDS ${ZV_WINDOWS_ZIP})
