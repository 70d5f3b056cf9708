# Installation in the GNU layout (cmake --install, make install PREFIX=...) and the Debian package (make package).
set(KESTRIN_LINUX_DIR ${PROJECT_SOURCE_DIR}/resources/linux)
set(KESTRIN_GENERATED_DIR ${CMAKE_BINARY_DIR}/linux)

configure_file(${KESTRIN_LINUX_DIR}/kestrin.desktop.in ${KESTRIN_GENERATED_DIR}/${KESTRIN_APP_ID}.desktop @ONLY)
configure_file(${KESTRIN_LINUX_DIR}/kestrin.metainfo.xml.in ${KESTRIN_GENERATED_DIR}/${KESTRIN_APP_ID}.metainfo.xml
               @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/docs/kestrin-cli.1.in ${KESTRIN_GENERATED_DIR}/kestrin-cli.1 @ONLY)
# Manual pages are installed compressed, as Debian wants them.
add_custom_command(OUTPUT ${KESTRIN_GENERATED_DIR}/kestrin-cli.1.gz
    COMMAND gzip -9 -n -c ${KESTRIN_GENERATED_DIR}/kestrin-cli.1 > ${KESTRIN_GENERATED_DIR}/kestrin-cli.1.gz
    DEPENDS ${KESTRIN_GENERATED_DIR}/kestrin-cli.1
    COMMENT "Compressing the manual page")
add_custom_target(kestrin_manual ALL DEPENDS ${KESTRIN_GENERATED_DIR}/kestrin-cli.1.gz)

install(TARGETS kestrin kestrin-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KESTRIN_RESOURCE_FILES} DESTINATION ${KESTRIN_FILES_INSTALL_DIR})
install(FILES ${KESTRIN_GENERATED_DIR}/${KESTRIN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KESTRIN_GENERATED_DIR}/${KESTRIN_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/resources/images/kestrin.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${KESTRIN_APP_ID}.svg)
install(FILES ${KESTRIN_GENERATED_DIR}/kestrin-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KESTRIN_LINUX_DIR}/kestrin-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kestrin-cli)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrin)
set(CPACK_PACKAGE_VENDOR ${KESTRIN_VENDOR})
set(CPACK_PACKAGE_CONTACT ${KESTRIN_VENDOR})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "organiser for notes in folders and tables, behind a password")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Kestrin keeps small structured notes in order: folders hold named tables, and each table holds lines of up to "
    "three values under column titles of your choosing. The data is enciphered on disk, backed up into ZIP archives "
    "and synchronised with a second device on the local network. kestrin-cli works on the same data from scripts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so no library dependency names it: the plug-in that draws the SVG pictures.
set(CPACK_DEBIAN_PACKAGE_DEPENDS libqt6svg6)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
