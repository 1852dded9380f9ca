# Runs scripts/demo headless for a few seconds on an existing build and checks that the
# stand-in game reported the simulator's data arriving. -DDEMO=<script>; VELTRA_BUILD_DIR in
# the environment names the build.
#
# Another program on the machine may hold the game's port for a moment (the resource lock
# covers this ctest run only); the stand-in then says so and ends at once, and the run is tried
# again.
foreach(attempt RANGE 1 10)
    execute_process(
        COMMAND "${DEMO}" --no-build --seconds 3
        RESULT_VARIABLE status
        OUTPUT_VARIABLE out
        ERROR_VARIABLE err
        TIMEOUT 60)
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
# A summary line with data from the simulator: a datagram rate and its default serial number.
string(REGEX MATCHALL "VeltraS: [1-9][0-9]* datagrams/s[^\n]*serial 123456" flowing "${out}")
list(LENGTH flowing count)
if(count EQUAL 0)
    message(FATAL_ERROR "no data reached the stand-in game:\n${err}")
endif()
