# The distribution's hardening flags, as Debian builds its own packages: dpkg-buildflags with every
# hardening feature on (-D_FORTIFY_SOURCE=2, -fstack-protector-strong, -Wformat -Werror=format-security,
# full RELRO with -z now, PIE). The package scripts turn it on. The optimisation level and debug
# information stay those of the build type.
option(ZELVO_DPKG_BUILDFLAGS "Compile and link with the flags of dpkg-buildflags (hardening=+all)" OFF)
if(ZELVO_DPKG_BUILDFLAGS)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  function(zelvo_dpkg_flags name out)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${DPKG_BUILDFLAGS} --get ${name}
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-O|^-g$")
    set(${out} ${flags} PARENT_SCOPE)
  endfunction()
  zelvo_dpkg_flags(CPPFLAGS cppflags)
  zelvo_dpkg_flags(CFLAGS cflags)
  zelvo_dpkg_flags(CXXFLAGS cxxflags)
  zelvo_dpkg_flags(LDFLAGS ldflags)
  add_compile_options(${cppflags} "$<$<COMPILE_LANGUAGE:C>:${cflags}>" "$<$<COMPILE_LANGUAGE:CXX>:${cxxflags}>")
  add_link_options(${ldflags})
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
endif()

# Nothing a build makes names the folders it was made in: file names that reach the objects
# (debug information, __FILE__ in the headers' assertions) are written relative to the source
# folder, and to the build folder for generated files, as dpkg-buildflags' fixfilepath does for
# the source folder. The build folder's map comes last, so that it wins for a build folder
# inside the source folder.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
