# Runs scripts/demo --replug headless on an existing build, long enough for the simulator to
# pull its cable and plug it in again, and checks that the demo told both while the stand-in
# game kept receiving. -DDEMO=<script>; VELTRA_BUILD_DIR in the environment names the build.
# Whether the bridge gets the receiver back is its own tests' concern.
#
# As with the plain demo run, another program may hold the game's port for a moment; the run
# is then tried again.
foreach(attempt RANGE 1 5)
    execute_process(
        COMMAND "${DEMO}" --no-build --replug --seconds 28
        RESULT_VARIABLE status
        OUTPUT_VARIABLE out
        ERROR_VARIABLE err
        TIMEOUT 90)
    if(NOT out MATCHES "cannot listen on 127.0.0.1:65420")
        break()
    endif()
    message("the game's port is taken; trying again")
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 3)
endforeach()
message("${out}")
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the demo ended with ${status}:\n${err}")
endif()
# Pulled once streaming had run for a while, then back on a pseudo-terminal of its own.
if(NOT out MATCHES "VeltraS: [1-9][0-9]* datagrams/s[^\n]*active A 1[^\n]*\n(.*\n)?==== receiver unplugged\n")
    message(FATAL_ERROR "the demo did not pull the receiver while data flowed:\n${err}")
endif()
if(NOT out MATCHES "==== receiver unplugged\n(.*\n)?==== receiver plugged in again \\(/dev/pts/[0-9]+\\)\n")
    message(FATAL_ERROR "the demo did not plug the receiver in again:\n${err}")
endif()
# The game is fed through the pull: datagrams go on at their rate while the receiver is out.
if(NOT out MATCHES "==== receiver unplugged\n(.*\n)?VeltraS: [1-9][0-9]* datagrams/s")
    message(FATAL_ERROR "no datagrams reached the stand-in game after the pull:\n${err}")
endif()
