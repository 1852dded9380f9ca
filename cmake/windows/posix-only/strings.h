#error "<strings.h> is a POSIX header that Windows compilers lack: keep it to the _unix files"
