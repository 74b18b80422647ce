# The window, offscreen, against the simulated bootloader.
if(HALVOR_BUILD_GUI AND TARGET halvor_ui AND TARGET halvor_sim AND TARGET halvor_resources)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
  halvor_test(test_gui
    SOURCES gui_harness.cpp gui_window_test.cpp gui_workflow_test.cpp
    LIBS halvor_ui halvor_sim halvor_resources Qt6::Test)
  target_compile_definitions(test_gui PRIVATE HALVOR_EXAMPLES="${PROJECT_SOURCE_DIR}/examples")
endif()

if(HALVOR_BUILD_GUI AND TARGET halvor)
  halvor_test(test_app SOURCES app_test.cpp LIBS halvor_common)
  target_compile_definitions(test_app PRIVATE HALVOR_APP_PATH="$<TARGET_FILE:halvor>")
  add_dependencies(test_app halvor)
endif()
