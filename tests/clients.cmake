# The reference clients for game developers (clients/): each one's own tests, and a session of
# each against the real bridge on the receiver simulator, with the client test as the game the
# bridge starts (clients/testing/with_bridge.py), each session in a network namespace of its own
# (see veltra_udp_test). The C# client is built with Mono's mcs.
# They run on the build machine: a cross build has nothing to add here.
if(CMAKE_CROSSCOMPILING)
    return()
endif()
set(clients_source ${PROJECT_SOURCE_DIR}/clients)
set(clients_binary ${CMAKE_CURRENT_BINARY_DIR}/clients)
find_package(Python3 COMPONENTS Interpreter)
find_program(VELTRA_MCS mcs)
find_program(VELTRA_MONO mono)
# The tests run from the source folder; no byte-code is written there.
set(clients_env "PYTHONDONTWRITEBYTECODE=1")
set(with_bridge ${clients_source}/testing/with_bridge.py
    --bridge $<TARGET_FILE:veltra> --simulator $<TARGET_FILE:veltra-receiver-sim>)

if(Python3_Interpreter_FOUND)
    add_test(NAME clients_python COMMAND ${Python3_EXECUTABLE} -m unittest -v test_client
        WORKING_DIRECTORY ${clients_source}/python)
    set_tests_properties(clients_python PROPERTIES LABELS "clients;unit" TIMEOUT 60
        ENVIRONMENT "${clients_env}")
    if(VELTRA_LINUX_TOOLS)
        veltra_udp_test(clients_python_bridge
            COMMAND ${Python3_EXECUTABLE} ${with_bridge}
                -- ${Python3_EXECUTABLE} -m unittest -v test_bridge)
        set_tests_properties(clients_python_bridge PROPERTIES LABELS "clients;e2e;integration"
            WORKING_DIRECTORY ${clients_source}/python TIMEOUT 180 ENVIRONMENT "${clients_env}")
    endif()
else()
    message(WARNING "python3 not found: the Python client's tests are not registered")
endif()

if(VELTRA_MCS AND VELTRA_MONO)
    set(mcs ${VELTRA_MCS} -warn:4 -warnaserror -nologo)
    set(client_dll ${clients_binary}/VeltraClient.dll)
    add_custom_command(OUTPUT ${client_dll}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${clients_binary}
        # Against mscorlib and System alone: the client needs nothing that a .NET Standard 2.0
        # platform (Unity, .NET Framework 4.6.1+, .NET Core 2.0+) lacks.
        COMMAND ${mcs} -noconfig -r:System.dll -target:library -out:${client_dll}
            ${clients_source}/csharp/VeltraClient.cs
        DEPENDS ${clients_source}/csharp/VeltraClient.cs
        COMMENT "Building the C# client with mcs" VERBATIM)
    foreach(program ClientTests Example)
        add_custom_command(OUTPUT ${clients_binary}/${program}.exe
            COMMAND ${mcs} -r:${client_dll} -out:${clients_binary}/${program}.exe
                ${clients_source}/csharp/${program}.cs
            DEPENDS ${client_dll} ${clients_source}/csharp/${program}.cs
            COMMENT "Building ${program}.exe with mcs" VERBATIM)
    endforeach()
    add_custom_target(veltra_csharp_client ALL DEPENDS ${client_dll}
        ${clients_binary}/ClientTests.exe ${clients_binary}/Example.exe)

    add_test(NAME clients_csharp COMMAND ${VELTRA_MONO} ${clients_binary}/ClientTests.exe unit)
    set_tests_properties(clients_csharp PROPERTIES LABELS "clients;unit" TIMEOUT 60)
    if(VELTRA_LINUX_TOOLS AND Python3_Interpreter_FOUND)
        veltra_udp_test(clients_csharp_bridge
            COMMAND ${Python3_EXECUTABLE} ${with_bridge}
                -- ${VELTRA_MONO} ${clients_binary}/ClientTests.exe bridge)
        set_tests_properties(clients_csharp_bridge PROPERTIES LABELS "clients;e2e;integration"
            WORKING_DIRECTORY ${clients_binary} TIMEOUT 180 ENVIRONMENT "${clients_env}")
    endif()
else()
    message(WARNING "mcs or mono not found (Debian: mono-mcs, mono-runtime): "
        "the C# client is not built or tested")
endif()
