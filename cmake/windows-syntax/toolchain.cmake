# Compiles the project for Windows with MinGW-w64, syntax only, against the host's Qt headers:
# the Windows compile check of scripts/stages/windows-syntax.sh. Nothing is linked and no
# object file is written, so the compiler's link test, ar and ranlib are all left out.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_CXX_COMPILER_WORKS ON)
set(CMAKE_AR /bin/true CACHE FILEPATH "no archives in a syntax-only build")
set(CMAKE_RANLIB /bin/true CACHE FILEPATH "no archives in a syntax-only build")
# MinGW carries POSIX headers that Windows compilers do not; posix-only/ makes each of them
# an error, so that a POSIX call outside the Unix files fails here as it would with MSVC.
# Qt's headers pass as they are, without a single define (tried: the smallest set is empty).
# The one check in them that could object, the demand for position-independent code of a Qt
# built with -reduce-relocations (as Debian's is), is made for ELF targets only; the Windows
# side of everything else is chosen by _WIN32, which the compiler defines.
set(CMAKE_CXX_FLAGS_INIT "-fsyntax-only -Werror -isystem ${CMAKE_CURRENT_LIST_DIR}/posix-only")
