# CMake toolchain file: C for AVR compiled by avr-gcc and linked by qlink.
#
#   cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=avr-qlink.cmake [-DQLINK_MCU=atmega2560]
#
# avr-gcc writes ELF objects; each is converted by qlink-import into a qlink
# object module right after it is compiled (qlink-rules.cmake), and qlink
# links the modules with the device file of QLINK_MCU, which it finds by its
# name among its installed device files. A program is its HEX file
# (<name>.hex, beside it <name>.mp, the map, and <name>.cof).

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR avr)
set(QLINK_MCU atmega328p CACHE STRING "The AVR device (the name of its device file, <mcu>.rsp)")

find_program(CMAKE_C_COMPILER avr-gcc REQUIRED)
find_program(QLINK qlink REQUIRED)
find_program(QLINK_IMPORT qlink-import REQUIRED)
find_program(QLINK_RUN qlink-run)

set(CMAKE_C_FLAGS_INIT "-mmcu=${QLINK_MCU}")
set(CMAKE_C_FLAGS_RELEASE_INIT "-Os")
set(CMAKE_C_FLAGS_MINSIZEREL_INIT "-Os")
# The compiler check compiles only: its programs are linked by qlink.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_USER_MAKE_RULES_OVERRIDE_C ${CMAKE_CURRENT_LIST_DIR}/qlink-rules.cmake)
