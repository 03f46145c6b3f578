# Demo build, installation and the files of the .deb package.

# ---------------------------------------------------------------- demo
# The same program, showing demo/ from the local origin instead of the remote panel.
# Not installed; scripts/run.sh builds and starts it. It pins the demo-only key of demo/keys
# and serves its sample installer signed with that key at build time.
find_program(MINISIGN minisign)
if(MINISIGN)
  set(demo_assets ${CMAKE_CURRENT_BINARY_DIR}/demo-assets)
  foreach(file index.html demo.js demo.css)
    configure_file(${PROJECT_SOURCE_DIR}/demo/${file} ${demo_assets}/${file} COPYONLY)
  endforeach()
  set(demo_sample ${demo_assets}/zelvo-demo-sample.AppImage)
  add_custom_command(OUTPUT ${demo_sample}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/sign-update.sh ${PROJECT_SOURCE_DIR}/demo/keys/demo-only-update.key 1.0.1
            ${PROJECT_SOURCE_DIR}/demo/sample-installer.sh ${demo_sample}
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/sign-update.sh ${PROJECT_SOURCE_DIR}/demo/sample-installer.sh
            ${PROJECT_SOURCE_DIR}/demo/keys/demo-only-update.key
    COMMENT "Signing the demo's sample installer with the demo-only key")
  zelvo_add_program(zelvo-webdesign-demo "" "${ZELVO_PANEL_HOST}" "${ZELVO_PRODUCT_DOMAIN}"
                    "${ZELVO_PACKAGE_KIND}" ${demo_assets} DEMO UPDATE_KEYS "${ZELVO_DEMO_UPDATE_KEY}"
                    ASSET_DEPENDS ${demo_sample})
else()
  message(WARNING "minisign not found (package minisign): no demo build, whose sample installer is signed")
endif()

# ---------------------------------------------------------------- install
include(GNUInstallDirs)

set(ZELVO_APP_ID io.zelvo.desktop.webdesign)
set(ZELVO_PACKAGE_NAME zelvo-webdesign)
set(pkg ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS zelvo-webdesign RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS zelvo-calls LIBRARY DESTINATION ${ZELVO_EXTENSION_INSTALL_DIR})
install(FILES ${pkg}/${ZELVO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${pkg}/${ZELVO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# hicolor size folder -> source icon
foreach(entry "32x32=32x32.png" "128x128=128x128.png" "256x256=128x128@2x.png" "512x512=icon.png")
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 size)
  list(GET entry 1 file)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${ZELVO_APP_ID}.png)
endforeach()

# Manual page and Debian documentation files, compressed the way Debian policy asks
# (gzip -9n: best compression, no name or time stamp, so the package is reproducible).
set(pkg_gen ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${pkg_gen})
find_program(GZIP gzip REQUIRED)
function(zelvo_gzip source output)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${GZIP} -9n -c ${source} > ${output}
                     DEPENDS ${source}
                     COMMENT "Compressing ${source}")
endfunction()
zelvo_gzip(${pkg}/zelvo-webdesign.1 ${pkg_gen}/zelvo-webdesign.1.gz)
zelvo_gzip(${pkg}/changelog ${pkg_gen}/changelog.gz)
add_custom_target(zelvo_packaging_files ALL
                  DEPENDS ${pkg_gen}/zelvo-webdesign.1.gz ${pkg_gen}/changelog.gz)

install(FILES ${pkg_gen}/zelvo-webdesign.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${ZELVO_PACKAGE_NAME})
install(FILES ${pkg}/copyright DESTINATION ${doc_dir})
# The page API reference and its TypeScript declarations, for the panel's developers.
install(FILES ${PAGE_API_MD} DESTINATION ${doc_dir})
install(FILES ${PAGE_API_DTS} DESTINATION ${CMAKE_INSTALL_DATADIR}/${ZELVO_PACKAGE_NAME})
if(ZELVO_PACKAGE_KIND STREQUAL "deb")
  # A native package (no Debian revision in 1.0.0), so the changelog is plain changelog.gz.
  install(FILES ${pkg_gen}/changelog.gz DESTINATION ${doc_dir})
  # The package checker's false findings, each with its reason.
  install(FILES ${pkg}/zelvo-webdesign.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME ${ZELVO_PACKAGE_NAME})
endif()

# ---------------------------------------------------------------- .deb
# scripts/package-deb.sh configures a build with -DZELVO_PACKAGE_KIND=deb, installs it into a
# staging tree and puts the package together with dpkg-deb; its metadata is packaging/control
# (the dependencies beside the libraries that dpkg-shlibdeps finds: xdg-open opens links, the
# download folder and .deb updates, the engine's sandbox starts its web processes with bubblewrap
# and xdg-dbus-proxy) and packaging/changelog, whose version is the package's.

# A development build is not installed or packaged (both package scripts install it into a
# staging tree first): its dev origins have the panel's grants.
if(ZELVO_DEVELOPMENT)
  install(CODE "message(FATAL_ERROR \"a development build (ZELVO_DEVELOPMENT=ON) is not installed or packaged\")")
endif()
