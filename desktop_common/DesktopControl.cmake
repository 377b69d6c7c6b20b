# The desktop control layers: the registry file, processes, program start,
# messages to another program's window, the POP3 account redirection.
add_library(qv_desktop_control STATIC
  ${CMAKE_CURRENT_LIST_DIR}/RegistryFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Pop3RegUtils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProcessTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QvShellUtils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WindowMessage.cpp)
target_link_libraries(qv_desktop_control PUBLIC qv_flags qv_common qv_platform)

# A stand-in program for the engine and the other programs the tools start:
# it writes its arguments and working folder into $QV_FAKE_LOG (or
# "<name>.started" in its working folder) and sleeps until ended; with
# QV_FAKE_IGNORE_TERM set it ignores the polite request to end.
add_executable(qv_fake_program ${CMAKE_CURRENT_LIST_DIR}/testing/FakeProgram.cpp)
target_link_libraries(qv_fake_program PRIVATE qv_flags)

qv_test(qv_desktop_control_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/RegistryFile_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pop3RegUtils_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProcessTable_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WindowMessage_test.cpp
  LIBS qv_desktop_control)
target_compile_definitions(qv_desktop_control_test PRIVATE
  QV_FAKE_PROGRAM="$<TARGET_FILE:qv_fake_program>")
