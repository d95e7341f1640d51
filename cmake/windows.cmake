# What the Windows build sets for every target: the wide (UTF-16) Win32
# functions, Windows 7 as the oldest system (CancelIoEx), <windows.h> without
# its min and max macros; the resource compiler for the icon, version record
# and manifest; and the header-only libraries that Debian installs for Linux.
enable_language(RC)
include(${CMAKE_CURRENT_LIST_DIR}/windows_resources.cmake)
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601)

# nlohmann_json and CLI11 are headers only, but their CMake packages name
# /usr/include, where the Linux C library's headers would shadow mingw's. The
# two header trees alone are linked into the build tree instead.
set(marovel_header_root ${PROJECT_BINARY_DIR}/header-libraries)
file(MAKE_DIRECTORY ${marovel_header_root})
foreach(dir nlohmann CLI)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing (scripts/setup.sh installs it)")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${marovel_header_root}/${dir} SYMBOLIC)
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                      INTERFACE_INCLUDE_DIRECTORIES ${marovel_header_root})
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${marovel_header_root})
set(nlohmann_json_FOUND TRUE)
set(CLI11_FOUND TRUE)

# Two builds of one tree give the same programs: no link time stamp in the
# PE header (windows.sh's strip then writes SOURCE_DATE_EPOCH there), and the
# source and build folders mapped out of the file names the compiler keeps
# (the build folder last: it may lie inside the source).
add_link_options(-Wl,--no-insert-timestamp)
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
                    "$<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
