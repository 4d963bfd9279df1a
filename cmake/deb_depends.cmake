# Run by cpack before it packs (CPACK_PROJECT_CONFIG_FILE): the Depends field
# of the Debian package, from the shared libraries that qlink's programs use.
# dpkg-shlibdeps is asked about the programs alone; CPack's own way
# (CPACK_DEBIAN_PACKAGE_SHLIBDEPS) runs file(1) on every installed file, some
# three thousand start-up modules and libraries, which takes half a minute.
#
# Set in CPackConfig.cmake: CPACK_QLINK_PROGRAMS, the programs in the build tree.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(QLINK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT QLINK_DPKG_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps (Debian package dpkg-dev) is needed for the package's dependencies")
endif()
# dpkg-shlibdeps reads debian/control of the folder it runs in; an empty one will do.
set(work "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/qlink-shlibdeps")
file(MAKE_DIRECTORY "${work}/debian")
file(TOUCH "${work}/debian/control")
execute_process(COMMAND ${QLINK_DPKG_SHLIBDEPS} -O --ignore-missing-info ${CPACK_QLINK_PROGRAMS}
                WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE depends ERROR_VARIABLE messages RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT depends MATCHES "^shlibs:Depends=")
  message(FATAL_ERROR "dpkg-shlibdeps failed (${status}): ${messages}")
endif()
string(REGEX REPLACE "^shlibs:Depends=" "" depends "${depends}")
string(STRIP "${depends}" depends)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
