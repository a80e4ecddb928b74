# A layer is the library of one source folder: every .cpp in it, linked to the layers below.
# A folder without sources yet is an interface library, so the frame builds from the start.
function(vz_add_layer name dir)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    if(sources)
        add_library(${name} STATIC ${sources})
        target_link_libraries(${name} PUBLIC ${ARGN})
    else()
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE ${ARGN})
    endif()
endfunction()

# One test program per folder of tests/, each test case registered with ctest.
function(vz_add_test_folder dir)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    if(NOT sources)
        return()
    endif()
    string(REPLACE "/" "_" stem ${dir})
    set(target vz_test_${stem})
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE vz_engine vz_test_support GTest::gtest GTest::gtest_main)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        PROPERTIES ENVIRONMENT "VZ_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
