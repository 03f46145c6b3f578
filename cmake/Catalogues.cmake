# The catalogues of the program's own texts: po/<language>.po, compiled with msgfmt into
# <build>/locale/<language>/LC_MESSAGES/zelvo-webdesign.mo, where the program finds them beside
# itself in a build folder, and installed under <prefix>/share/locale (the .deb, the AppImage).
# The target zelvo-pot writes po/zelvo-webdesign.pot from the sources, for translators (README).
find_program(MSGFMT msgfmt REQUIRED)
set(ZELVO_LOCALE_DIR ${CMAKE_BINARY_DIR}/locale)
file(STRINGS ${PROJECT_SOURCE_DIR}/po/LINGUAS ZELVO_LANGUAGES REGEX "^[^#]")
set(ZELVO_CATALOGUES)
foreach(language ${ZELVO_LANGUAGES})
  string(STRIP "${language}" language)
  set(mo ${ZELVO_LOCALE_DIR}/${language}/LC_MESSAGES/zelvo-webdesign.mo)
  add_custom_command(OUTPUT ${mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZELVO_LOCALE_DIR}/${language}/LC_MESSAGES
    COMMAND ${MSGFMT} --check -o ${mo} ${PROJECT_SOURCE_DIR}/po/${language}.po
    DEPENDS ${PROJECT_SOURCE_DIR}/po/${language}.po
    COMMENT "Compiling the ${language} catalogue")
  list(APPEND ZELVO_CATALOGUES ${mo})
  install(FILES ${mo} DESTINATION share/locale/${language}/LC_MESSAGES)
endforeach()
add_custom_target(zelvo_catalogues ALL DEPENDS ${ZELVO_CATALOGUES})

find_program(XGETTEXT xgettext)
if(XGETTEXT)
  file(GLOB_RECURSE ZELVO_TEXT_SOURCES RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h)
  list(SORT ZELVO_TEXT_SOURCES)
  set(pot po/zelvo-webdesign.pot)
  add_custom_target(zelvo-pot
    COMMAND ${XGETTEXT} --from-code=UTF-8 --add-comments --package-name=zelvo-webdesign
            --keyword=tr --keyword=tr_in:1c,2 --keyword=tr_count:1,2 --keyword=N_ -o ${pot} ${ZELVO_TEXT_SOURCES}
    COMMAND ${XGETTEXT} --from-code=UTF-8 --add-comments --language=Shell -k --keyword=say --join-existing
            -o ${pot} appimage/AppRun
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Writing po/zelvo-webdesign.pot from the sources")
endif()
