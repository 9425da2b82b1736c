# Turns the assembled boot sector into a C++ header: cmake -DIN=.. -DOUT=.. -P bin2h.cmake
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" len)
if(NOT len EQUAL 1024)
  message(FATAL_ERROR "boot sector must be 512 bytes, got ${len} hex digits")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT} "// Generated from bootsect.asm at build time.\n#pragma once\n#include <array>\n#include <cstdint>\ninline constexpr std::array<uint8_t, 512> BOOT_TEMPLATE = {${bytes}};\n")
