# The thumbnail strip draws with the viewer's drawer.
vv_test_program_of(program frame_thumbs_test)
if(program)
  target_link_libraries(${program} PRIVATE ui_viewer)
endif()
