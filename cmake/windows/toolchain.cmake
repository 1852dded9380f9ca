# Builds the project for 64-bit Windows with Debian's MinGW-w64 cross compiler (its posix
# threading flavour, which std::thread needs) against a Qt built for Windows, such as the one
# scripts/windows-qt makes. The Qt prefix comes from VELTRA_WINDOWS_QT (a cache variable, or
# the environment variable of that name). Tests run under Wine through ctest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

if(NOT VELTRA_WINDOWS_QT AND DEFINED ENV{VELTRA_WINDOWS_QT})
    set(VELTRA_WINDOWS_QT "$ENV{VELTRA_WINDOWS_QT}")
endif()
if(NOT VELTRA_WINDOWS_QT)
    message(FATAL_ERROR "set VELTRA_WINDOWS_QT to the prefix of a Qt built for Windows")
endif()
set(VELTRA_WINDOWS_QT "${VELTRA_WINDOWS_QT}" CACHE PATH "the prefix of Qt for Windows")
# The compiler checks run in projects of their own that read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELTRA_WINDOWS_QT)

# Both roots: with the MinGW root alone, find_package would re-root the Qt prefix under it
# and find no Qt.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet} "${VELTRA_WINDOWS_QT}")
set(CMAKE_PREFIX_PATH "${VELTRA_WINDOWS_QT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest (and add_test's commands) run the .exe files through Wine.
find_program(VELTRA_WINE wine)
if(VELTRA_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${VELTRA_WINE}")
endif()

# MinGW carries POSIX headers that Windows compilers do not; posix-only/ makes each of them
# an error, so that a POSIX call outside the Unix files fails here as it would with MSVC.
set(CMAKE_CXX_FLAGS_INIT "-isystem ${CMAKE_CURRENT_LIST_DIR}/posix-only")
