# marovel_qt: the real window over Qt Widgets (QtDialogWindow), with the
# program's icon compiled in from res/marovel.qrc. The build needs no image
# tool: the PNG sizes are checked in beside the SVG they were drawn from.
qt_add_resources(marovel_qt_resources ${CMAKE_CURRENT_SOURCE_DIR}/../res/marovel.qrc)
add_library(marovel_qt STATIC qt_dialog_window.cpp ${marovel_qt_resources})
target_link_libraries(marovel_qt PUBLIC marovel_logic Qt6::Widgets)
