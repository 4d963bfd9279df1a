# How avr-qlink.cmake makes objects and programs (read by CMake once it knows
# the C compiler).

# qlink takes object modules by the extension ".o" (CMake gives ".obj" on a
# system it does not know).
set(CMAKE_C_OUTPUT_EXTENSION .o)
# Compile to ELF, then convert: the object CMake links is the qlink module.
# (The programs are quoted: their folder may have blanks.)
set(CMAKE_C_COMPILE_OBJECT
    "<CMAKE_C_COMPILER> <DEFINES> <INCLUDES> <FLAGS> -o <OBJECT>.elf -c <SOURCE>"
    "\"${QLINK_IMPORT}\" -q -o <OBJECT> <OBJECT>.elf")
# The device file first: it names the device's memories, start-up module and
# libraries. -o names the outputs after the target (its ".hex" dropped).
set(CMAKE_C_LINK_EXECUTABLE "\"${QLINK}\" @${QLINK_MCU}.rsp <LINK_FLAGS> -o <TARGET> <OBJECTS> <LINK_LIBRARIES>")
set(CMAKE_EXECUTABLE_SUFFIX .hex)
