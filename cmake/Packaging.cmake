# Install rules for the system layout under any prefix, and the Debian package built from them.
#
#   lib/vst3/QM Bus Compressor.vst3    lib/lv2/QM Bus Compressor.lv2    (where Linux hosts look)
#   lib/clap/QM Bus Compressor.clap
#   bin/qm-bus-compressor              share/applications, share/icons  (the Standalone)
#   bin/qm-render                      the offline renderer (qm_render in the build)
#   share/man/man1                     both programs' manual pages
#   share/doc/qm-bus-compressor        copyright, changelog, the manual and the renderer's
#                                      reference with their pictures (Markdown, read offline)
#   share/vst3/presets/Quillmoor Audio/QM Bus Compressor, lib/lv2/QM Bus Compressor Presets.lv2
#                                      the factory presets (their rules: presets/CMakeLists.txt)
#
# The bundles go to lib/, not to the multiarch library folder: hosts search /usr/lib/vst3,
# /usr/lib/lv2, /usr/lib/clap and their /usr/local twins. `cmake --install build --prefix /usr` and DESTDIR work as
# usual; --strip strips the binaries inside the bundles too. scripts/install and scripts/package
# stage these rules and place the result.

set(QM_PACKAGE_NAME qm-bus-compressor)
set(QM_ARTEFACTS_DIR "${CMAKE_BINARY_DIR}/QMBusCompressor_artefacts/$<CONFIG>")
set(QM_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")

install(DIRECTORY "${QM_ARTEFACTS_DIR}/VST3/QM Bus Compressor.vst3"
        DESTINATION lib/vst3
        USE_SOURCE_PERMISSIONS
        COMPONENT plugins)
install(DIRECTORY "${QM_ARTEFACTS_DIR}/LV2/QM Bus Compressor.lv2"
        DESTINATION lib/lv2
        USE_SOURCE_PERMISSIONS
        COMPONENT plugins)

install(TARGETS QMBusCompressor_CLAP
        LIBRARY DESTINATION lib/clap
        COMPONENT plugins)

install(PROGRAMS "${QM_ARTEFACTS_DIR}/Standalone/QM Bus Compressor"
        DESTINATION bin
        RENAME ${QM_PACKAGE_NAME}
        COMPONENT standalone)
install(PROGRAMS $<TARGET_FILE:qm_render>
        DESTINATION bin
        RENAME qm-render
        COMPONENT standalone)
install(FILES "${QM_PACKAGING_DIR}/${QM_PACKAGE_NAME}.desktop" DESTINATION share/applications COMPONENT standalone)
install(FILES "${QM_PACKAGING_DIR}/${QM_PACKAGE_NAME}.png"
        DESTINATION share/icons/hicolor/256x256/apps
        COMPONENT standalone)

# The changelog carries the project's version; Debian wants it compressed without a time stamp.
# The changelog and the manual page carry the project's version; Debian wants both compressed
# without a time stamp. The date honours SOURCE_DATE_EPOCH.
string(TIMESTAMP QM_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP QM_MANPAGE_DATE "%Y-%m-%d" UTC)
foreach(page changelog ${QM_PACKAGE_NAME}.1 qm-render.1)
    configure_file("${QM_PACKAGING_DIR}/${page}.in" "${CMAKE_BINARY_DIR}/packaging/${page}" @ONLY)
    execute_process(COMMAND gzip -9 -n -c "${CMAKE_BINARY_DIR}/packaging/${page}"
                    OUTPUT_FILE "${CMAKE_BINARY_DIR}/packaging/${page}.gz"
                    RESULT_VARIABLE QM_GZIP_RESULT)
    if(NOT QM_GZIP_RESULT EQUAL 0)
        message(FATAL_ERROR "gzip could not compress packaging/${page}")
    endif()
endforeach()
install(FILES "${QM_PACKAGING_DIR}/copyright" "${CMAKE_BINARY_DIR}/packaging/changelog.gz"
        DESTINATION share/doc/${QM_PACKAGE_NAME}
        COMPONENT doc)
install(FILES "${CMAKE_BINARY_DIR}/packaging/${QM_PACKAGE_NAME}.1.gz" "${CMAKE_BINARY_DIR}/packaging/qm-render.1.gz"
        DESTINATION share/man/man1
        COMPONENT standalone)
install(FILES "${PROJECT_SOURCE_DIR}/docs/manual.md" "${PROJECT_SOURCE_DIR}/docs/renderer.md"
        DESTINATION share/doc/${QM_PACKAGE_NAME}
        COMPONENT doc)
# The pictures the manual and the renderer's reference show (the web page's is the README's alone).
install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/images" DESTINATION share/doc/${QM_PACKAGE_NAME} COMPONENT doc
        PATTERN "web-page.png" EXCLUDE)

# Strip on request (`cmake --install --strip`, CPack): the bundles are installed as folders,
# which CMake's own stripping of installed targets does not reach.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        file(GLOB_RECURSE qm_objects \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/vst3/QM Bus Compressor.vst3/*.so\"
                                     \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/lv2/QM Bus Compressor.lv2/*.so\")
        foreach(object IN LISTS qm_objects)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment --remove-section=.note \"\${object}\")
        endforeach()
    endif()" COMPONENT plugins)
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        foreach(program ${QM_PACKAGE_NAME} qm-render)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${program}\")
        endforeach()
    endif()" COMPONENT standalone)

# The Debian package: the system layout under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QM_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Quillmoor Audio")
set(CPACK_PACKAGE_CONTACT "Quillmoor Audio <${QM_CONTACT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stereo bus compressor plug-in (VST3, LV2, CLAP, Standalone)")
set(CPACK_PACKAGE_DESCRIPTION
    "QM Bus Compressor is a stereo bus compressor for the mix bus or a group\n"
    "track, with three characters: Classic (a feedback compressor with a soft\n"
    "knee), Selective (the same compressor with its reduction spread over six\n"
    "frequency bands) and Vari-Mu (a slower feed-forward compressor with a wide\n"
    "knee). This package installs the VST3, LV2 and CLAP plug-ins where Linux\n"
    "hosts look for them and a Standalone program that runs the compressor on\n"
    "the sound card's live input, and qm-render, which renders audio files\n"
    "offline through the compressor and measures their loudness and true peak.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL plugins standalone doc)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_MONOLITHIC_INSTALL ON)
set(CPACK_PACKAGE_FILE_NAME "${QM_PACKAGE_NAME}_${PROJECT_VERSION}_amd64")

set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QM_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened by name at run time, so the binaries' own links do not show them: the X11 libraries for
# windows and the cursor, JACK when the user picks it as the audio device.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1, libxrender1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libxss1")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libjack-jackd2-0 | libjack0")
set(CPACK_DEBIAN_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}.deb")

include(CPack)
