# The filter settings page's side panels and preset operations on the real
# editing window (label "pages"), at QT_SCALE_FACTOR 1 and 2.
find_package(Qt5 5.15 REQUIRED COMPONENTS Test)
vv_widget_test_folder(pages ${CMAKE_CURRENT_LIST_DIR} ui_window Qt5::Test)
