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
# The examples' end on SIGTERM; mcs finds it by name among Mono's own assemblies.
if(VELTRA_MONO)
    get_filename_component(mono_bin ${VELTRA_MONO} REALPATH)
    get_filename_component(mono_root ${mono_bin} DIRECTORY)
    find_file(VELTRA_MONO_POSIX Mono.Posix.dll PATHS ${mono_root}/../lib/mono/4.5 NO_DEFAULT_PATH)
endif()
# The tests run from the source folder; no byte-code is written there.
set(clients_env "PYTHONDONTWRITEBYTECODE=1")
set(with_bridge ${clients_source}/testing/with_bridge.py
    --bridge $<TARGET_FILE:veltra> --simulator $<TARGET_FILE:veltra-receiver-sim>)

if(Python3_Interpreter_FOUND)
    add_test(NAME clients_python COMMAND ${Python3_EXECUTABLE} -m unittest -v test_client
        WORKING_DIRECTORY ${clients_source}/python)
    set_tests_properties(clients_python PROPERTIES LABELS "clients;unit" TIMEOUT 60
        ENVIRONMENT "${clients_env}")
    # The page's example datagram, read from the page, decodes to the page's values.
    add_test(NAME clients_page COMMAND ${Python3_EXECUTABLE} -m unittest -v test_page
        WORKING_DIRECTORY ${clients_source}/python)
    set_tests_properties(clients_page PROPERTIES LABELS "clients;unit" TIMEOUT 60
        ENVIRONMENT "${clients_env}")
    if(VELTRA_LINUX_TOOLS)
        veltra_udp_test(clients_python_bridge
            COMMAND ${Python3_EXECUTABLE} ${with_bridge}
                -- ${Python3_EXECUTABLE} -m unittest -v test_bridge)
        set_tests_properties(clients_python_bridge PROPERTIES LABELS "clients;e2e;integration"
            WORKING_DIRECTORY ${clients_source}/python TIMEOUT 180 ENVIRONMENT "${clients_env}")
        # The example as the game, ended by the bridge at the end of a run (SIGTERM) once it
        # has reported data with the serial number.
        veltra_udp_test(clients_python_example_end
            COMMAND ${Python3_EXECUTABLE} ${with_bridge} --end-on-line ", serial 123456"
                --expect-line "session saved:" -- ${Python3_EXECUTABLE} example.py)
        set_tests_properties(clients_python_example_end PROPERTIES
            LABELS "clients;e2e;integration" WORKING_DIRECTORY ${clients_source}/python
            TIMEOUT 180 ENVIRONMENT "${clients_env}")
    endif()
else()
    message(WARNING "python3 not found: the Python client's tests are not registered")
endif()

if(VELTRA_MCS AND VELTRA_MONO AND VELTRA_MONO_POSIX)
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
    add_custom_command(OUTPUT ${clients_binary}/ClientTests.exe
        COMMAND ${mcs} -r:${client_dll} -out:${clients_binary}/ClientTests.exe
            ${clients_source}/csharp/ClientTests.cs
        DEPENDS ${client_dll} ${clients_source}/csharp/ClientTests.cs
        COMMENT "Building ClientTests.exe with mcs" VERBATIM)
    # The example's end on Linux comes from Mono.Posix (ExampleUnix.cs).
    set(example_sources ${clients_source}/csharp/Example.cs ${clients_source}/csharp/ExampleUnix.cs)
    add_custom_command(OUTPUT ${clients_binary}/Example.exe
        COMMAND ${mcs} -r:${client_dll} -r:Mono.Posix.dll -out:${clients_binary}/Example.exe
            ${example_sources}
        DEPENDS ${client_dll} ${example_sources}
        COMMENT "Building Example.exe with mcs" VERBATIM)
    # The Unity component against a stand-in of the engine's few types it uses, as Unity
    # compiles it (mscorlib and System), and run by a stand-in of the player.
    set(unity_source ${clients_source}/testing/unity)
    set(engine_dll ${clients_binary}/UnityEngine.dll)
    set(component_dll ${clients_binary}/PlateInput.dll)
    add_custom_command(OUTPUT ${engine_dll}
        COMMAND ${mcs} -noconfig -r:System.dll -target:library -out:${engine_dll}
            ${unity_source}/UnityEngine.cs
        DEPENDS ${unity_source}/UnityEngine.cs
        COMMENT "Building the engine stand-in UnityEngine.dll with mcs" VERBATIM)
    add_custom_command(OUTPUT ${component_dll}
        COMMAND ${mcs} -noconfig -r:System.dll -r:${engine_dll} -r:${client_dll}
            -target:library -out:${component_dll} ${clients_source}/csharp/PlateInput.cs
        DEPENDS ${engine_dll} ${client_dll} ${clients_source}/csharp/PlateInput.cs
        COMMENT "Building PlateInput.dll with mcs" VERBATIM)
    add_custom_command(OUTPUT ${clients_binary}/StubPlayer.exe
        COMMAND ${mcs} -r:${engine_dll} -r:${component_dll} -r:${client_dll} -r:Mono.Posix.dll
            -out:${clients_binary}/StubPlayer.exe ${unity_source}/StubPlayer.cs
        DEPENDS ${engine_dll} ${component_dll} ${unity_source}/StubPlayer.cs
        COMMENT "Building StubPlayer.exe with mcs" VERBATIM)
    add_custom_target(veltra_csharp_client ALL DEPENDS ${client_dll}
        ${clients_binary}/ClientTests.exe ${clients_binary}/Example.exe
        ${clients_binary}/StubPlayer.exe)

    add_test(NAME clients_csharp COMMAND ${VELTRA_MONO} ${clients_binary}/ClientTests.exe unit)
    set_tests_properties(clients_csharp PROPERTIES LABELS "clients;unit" TIMEOUT 60)
    veltra_udp_test(clients_csharp_unity_port_taken
        COMMAND ${VELTRA_MONO} ${clients_binary}/StubPlayer.exe --port-taken)
    set_tests_properties(clients_csharp_unity_port_taken PROPERTIES LABELS "clients;unit"
        TIMEOUT 60)
    if(VELTRA_LINUX_TOOLS AND Python3_Interpreter_FOUND)
        veltra_udp_test(clients_csharp_bridge
            COMMAND ${Python3_EXECUTABLE} ${with_bridge}
                -- ${VELTRA_MONO} ${clients_binary}/ClientTests.exe bridge)
        set_tests_properties(clients_csharp_bridge PROPERTIES LABELS "clients;e2e;integration"
            WORKING_DIRECTORY ${clients_binary} TIMEOUT 180 ENVIRONMENT "${clients_env}")
        # The example and the Unity component as the game, ended by the bridge at the end of
        # a run (SIGTERM): each saves its session first.
        veltra_udp_test(clients_csharp_example_end
            COMMAND ${Python3_EXECUTABLE} ${with_bridge} --end-on-line ", serial 123456"
                --expect-line "session saved:" -- ${VELTRA_MONO} ${clients_binary}/Example.exe)
        veltra_udp_test(clients_csharp_unity_end
            COMMAND ${Python3_EXECUTABLE} ${with_bridge}
                --end-on-line "player: live, serial number 123456"
                --expect-line "player: saved session:"
                -- ${VELTRA_MONO} ${clients_binary}/StubPlayer.exe)
        set_tests_properties(clients_csharp_example_end clients_csharp_unity_end PROPERTIES
            LABELS "clients;e2e;integration" WORKING_DIRECTORY ${clients_binary} TIMEOUT 180
            ENVIRONMENT "${clients_env}")
    endif()
else()
    message(WARNING "mcs, mono or Mono.Posix not found (Debian: mono-mcs, mono-runtime, "
        "libmono-posix4.0-cil): the C# client is not built or tested")
endif()
