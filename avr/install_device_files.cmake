# Installs the device files, run by `cmake --install` (and so by cpack).
#
# A device file of the build tree names its library folder in the build
# tree (-L<build>/avr/<arch>). The installed copy must name the installed
# folder, and the prefix is only known now (cmake --install --prefix, or the
# package's /usr under cpack's DESTDIR), so each file is written again with
# its -L line pointing into <prefix>/share/qlink/<arch> and then installed.
# Every other line is kept as it is.
#
# Set by the install code of avr/CMakeLists.txt:
#   QLINK_AVR_OUTPUT_DIR   the build's avr folder (<build>/avr)
#   QLINK_INSTALL_DATA_DIR the data folder below the prefix (share/qlink)
#   QLINK_DEVICE_STAGING   below it the rewritten files are put before installing

set(installed_root "${CMAKE_INSTALL_PREFIX}/${QLINK_INSTALL_DATA_DIR}")
# One staging folder per destination, so that two installs at once (a test's
# and a package's) do not write the same files.
string(MD5 destination "$ENV{DESTDIR}|${installed_root}")
set(QLINK_DEVICE_STAGING "${QLINK_DEVICE_STAGING}/${destination}")
file(GLOB device_files "${QLINK_AVR_OUTPUT_DIR}/devices/*.rsp")
if(NOT device_files)
  message(FATAL_ERROR "no device files in ${QLINK_AVR_OUTPUT_DIR}/devices: build the project first")
endif()
file(MAKE_DIRECTORY "${QLINK_DEVICE_STAGING}")
file(GLOB stale "${QLINK_DEVICE_STAGING}/*.rsp")
if(stale)
  file(REMOVE ${stale})
endif()

set(staged)
foreach(file ${device_files})
  get_filename_component(name "${file}" NAME)
  file(READ "${file}" text)
  # The library folder is the first line: -L<folder>, quoted when it holds blanks.
  if(NOT text MATCHES "^-L\"?([^\"\n]*)\"?\n(.*)$")
    message(FATAL_ERROR "${file}: the first line is not the library folder (-L)")
  endif()
  set(build_folder "${CMAKE_MATCH_1}")
  set(rest "${CMAKE_MATCH_2}")
  file(RELATIVE_PATH arch "${QLINK_AVR_OUTPUT_DIR}" "${build_folder}")
  if(arch MATCHES "^\\.\\./" OR arch STREQUAL "")
    message(FATAL_ERROR "${file}: the library folder ${build_folder} is not in ${QLINK_AVR_OUTPUT_DIR}")
  endif()
  set(folder "${installed_root}/${arch}")
  if(folder MATCHES "\"")
    message(FATAL_ERROR "the install prefix ${CMAKE_INSTALL_PREFIX} holds a double quote, which a device file cannot name")
  elseif(folder MATCHES "[ \t]")
    set(word "\"-L${folder}\"")
  else()
    set(word "-L${folder}")
  endif()
  file(WRITE "${QLINK_DEVICE_STAGING}/${name}" "${word}\n${rest}")
  list(APPEND staged "${QLINK_DEVICE_STAGING}/${name}")
endforeach()

file(INSTALL DESTINATION "${installed_root}/devices" TYPE FILE FILES ${staged}
     "${QLINK_AVR_OUTPUT_DIR}/devices/devices.txt")
