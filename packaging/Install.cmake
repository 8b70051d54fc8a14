# Installs the desktop program with its desktop entry, AppStream metainfo
# (made by packaging/CMakeLists.txt), the project file's MIME type and icons
# into the usual places below the install prefix.
include(GNUInstallDirs)

set(TAVRIN_APP_ID example.tavrin.ProjectConverter)

install(TARGETS tavrin-project-converter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${TAVRIN_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${TAVRIN_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${TAVRIN_APP_ID}.mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME ${TAVRIN_APP_ID}.xml)
install(FILES ${CMAKE_SOURCE_DIR}/resources/pictures/xml-document.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        RENAME ${TAVRIN_APP_ID}.png)
install(FILES ${CMAKE_SOURCE_DIR}/resources/pictures/xml-document.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${TAVRIN_APP_ID}.svg)
