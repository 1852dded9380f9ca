# Runs scripts/demo headless for a few seconds on an existing build and checks that the
# stand-in game reported the simulator's data arriving. -DDEMO=<script>; VELTRA_BUILD_DIR in
# the environment names the build. With -DREPLUG=ON it runs the demo's --replug long enough
# for the simulator to pull its cable and plug it in again, and checks that the demo told both
# while the stand-in game kept receiving, and that live data came back after the replug.
#
# Run in a network namespace of its own, nothing else can hold the game's port. Where the
# system permits none, another program on the machine may hold it for a moment (the shared
# lock covers this build's tests only); the stand-in then says so and ends at once, and the run
# is tried again after a pause.
if(REPLUG)
    set(arguments --replug --seconds 28)
    set(timeout 90)
else()
    set(arguments --seconds 3)
    set(timeout 60)
endif()
# One bridge runs per user session, and the sessions meet in the runtime folder: the demo's
# bridge gets one of its own, so that it never meets the bridge of a test beside it.
execute_process(COMMAND mktemp -d OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE made)
if(NOT made EQUAL 0)
    message(FATAL_ERROR "cannot make a runtime folder for the demo")
endif()
set(ENV{XDG_RUNTIME_DIR} "${runtime}")
foreach(attempt RANGE 1 5)
    execute_process(
        COMMAND "${DEMO}" --no-build ${arguments}
        RESULT_VARIABLE status
        OUTPUT_VARIABLE out
        ERROR_VARIABLE err
        TIMEOUT ${timeout})
    if(NOT out MATCHES "cannot listen on 127.0.0.1:65420")
        break()
    endif()
    message("the game's port is taken; trying again")
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 3)
endforeach()
file(REMOVE_RECURSE "${runtime}")
message("${out}")
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the demo ended with ${status}:\n${err}")
endif()
# A summary line with data from the simulator: a datagram rate and its default serial number.
if(NOT out MATCHES "VeltraS: [1-9][0-9]* datagrams/s[^\n]*serial 123456")
    message(FATAL_ERROR "no data reached the stand-in game:\n${err}")
endif()
if(NOT REPLUG)
    return()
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
# The bridge took the receiver back: live data (a changing signal) after the replug.
if(NOT out MATCHES "==== receiver plugged in again [^\n]*\n(.*\n)?VeltraS: [1-9][0-9]* datagrams/s[^\n]*active A 1")
    message(FATAL_ERROR "no live data reached the stand-in game after the replug:\n${err}")
endif()
