# Cross-compiles for 32-bit Windows with Debian's clang against MinGW-w64's headers and
# libraries; clang finds MinGW's C++ library only when told where it is, and that folder is
# named after the MinGW g++ release (12-win32 on Debian 12, 14-win32 on Debian 13), so the
# MinGW g++ itself is asked.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MINGW_TRIPLE i686-w64-mingw32)
execute_process(
  COMMAND ${MINGW_TRIPLE}-g++-win32 -print-libgcc-file-name
  OUTPUT_VARIABLE MINGW_LIBGCC
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE MINGW_GXX_RESULT)
if(NOT MINGW_GXX_RESULT EQUAL 0 OR NOT IS_ABSOLUTE "${MINGW_LIBGCC}")
  message(FATAL_ERROR "clang for the MinGW-w64 target uses the C++ library of ${MINGW_TRIPLE}-g++-win32, "
                      "which is not installed (Debian package g++-mingw-w64-i686-win32)")
endif()
get_filename_component(MINGW_GCC_DIR "${MINGW_LIBGCC}" DIRECTORY)

set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${MINGW_TRIPLE})
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
set(CMAKE_CXX_FLAGS_INIT "-isystem ${MINGW_GCC_DIR}/include/c++ -isystem ${MINGW_GCC_DIR}/include/c++/${MINGW_TRIPLE}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${MINGW_GCC_DIR}")

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
