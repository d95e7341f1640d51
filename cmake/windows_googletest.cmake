# GoogleTest for the Windows tests (it names its targets GTest::gtest and
# GTest::gtest_main itself): Debian ships its sources, not a mingw
# build, so they are built here with the cross compiler.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Its own sources are not ours to hold to -Wall -Wextra.
target_compile_options(gtest PRIVATE -w)
target_compile_options(gtest_main PRIVATE -w)
