# The main program run for real: every run of it, or of a stand-in "pelmarhall.exe", takes the
# lock `mainprogram` (its mutex, its state files in the configuration folder, and the hall
# watchdog and launchers that find processes by name), and the hand-off port. The update it
# starts is the self-update tests' marker program (transfer/tasks/tests).
add_library(planted_library SHARED planted_library.cpp)
set_target_properties(planted_library PROPERTIES OUTPUT_NAME PelmarProcMsgHelper PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/planted)
pm_check_imports(planted_library)
# The program's logic window binds the hand-off port, the Wi-Fi ports and probes the adb port.
pm_add_gtest(app_startup_program_test SOURCES startup_program_test.cpp LIBS app_shell
  LOCKS port5037 port13806 port15830 port16830 mainprogram TIMEOUT 180)
add_dependencies(app_startup_program_test PelmarMorvaneUI hallpipe pelmarhall update_marker planted_library)
target_compile_definitions(app_startup_program_test PRIVATE
  PM_MAIN_PROGRAM="$<TARGET_FILE:PelmarMorvaneUI>" PM_PIPE_LIBRARY="$<TARGET_FILE:hallpipe>"
  PM_HALL_STUB="$<TARGET_FILE:pelmarhall>" PM_UPDATE_MARKER="$<TARGET_FILE:update_marker>"
  PM_PLANTED_LIBRARY="$<TARGET_FILE:planted_library>")

# The hall link in-process, with the pipe library beside the test program.
pm_add_gtest(app_hall_link_test SOURCES hall_link_test.cpp LIBS app_shell LOCKS mainprogram TIMEOUT 120)
add_dependencies(app_hall_link_test hallpipe pelmarhall)
target_compile_definitions(app_hall_link_test PRIVATE PM_HALL_STUB="$<TARGET_FILE:pelmarhall>")
add_custom_command(TARGET app_hall_link_test POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:hallpipe> $<TARGET_FILE_DIR:app_hall_link_test>/
  VERBATIM)
