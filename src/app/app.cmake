# The program: the main window over Qt with the POSIX serial link and the
# Linux port list, and what `cmake --install` puts on the system.
find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)

add_library(marovel_command_line STATIC command_line.cpp)
target_include_directories(marovel_command_line PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)

add_executable(marovel main.cpp marovel_app.cpp display_check.cpp)
target_include_directories(marovel PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/..)
target_compile_definitions(marovel PRIVATE MAROVEL_VERSION="${PROJECT_VERSION}")
target_link_libraries(marovel PRIVATE marovel_command_line marovel_qt marovel_logic marovel_serial marovel_ports
                                      PkgConfig::XCB)

install(TARGETS marovel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(marovel_res ${CMAKE_CURRENT_SOURCE_DIR}/../res)
install(FILES ${marovel_res}/marovel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${marovel_res}/icons/marovel-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME marovel.png)
endforeach()
install(FILES ${marovel_res}/icons/marovel.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
