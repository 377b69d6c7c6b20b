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
# QV_FAKE_IGNORE_TERM set it ignores the polite request to end; with
# QV_FAKE_STOP_MS its clean stop takes that long.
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

# The message boxes on the screen, for the Qt forms.
find_package(Qt6 REQUIRED COMPONENTS Widgets Network Test GLOBAL)
add_library(qv_desktop_forms STATIC ${CMAKE_CURRENT_LIST_DIR}/forms/QtMessageBox.cpp ${CMAKE_CURRENT_LIST_DIR}/forms/FitText.cpp)
target_link_libraries(qv_desktop_forms PUBLIC qv_desktop_control Qt6::Widgets PRIVATE qv_platform_x11)

# The offscreen screens the form tests run on, one file a size: the
# smallest the programs are laid out for, and the two larger ones.
foreach(size 800x600 1024x768 1280x1024)
  string(REPLACE "x" ";" wh ${size})
  list(GET wh 0 w)
  list(GET wh 1 h)
  file(WRITE ${PROJECT_BINARY_DIR}/screens/${size}.json
       "{\"screens\": [{\"name\": \"screen\", \"x\": 0, \"y\": 0, \"width\": ${w}, \"height\": ${h}}]}\n")
endforeach()

# qv_qt_test(name SOURCES... LIBS...): a GoogleTest executable with one
# QApplication, run on the offscreen platform with a screen of 800 x 600.
function(qv_qt_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/desktop_common/forms/QtTestMain.cpp)
  target_link_libraries(${name} PRIVATE qv_flags ${T_LIBS} Qt6::Widgets Qt6::Test GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
  qv_test_environment(${name} QT_QPA_PLATFORM=offscreen:configfile=${PROJECT_BINARY_DIR}/screens/800x600.json
                      QV_BUILD_DIR=${PROJECT_BINARY_DIR} QV_SOURCE_DIR=${PROJECT_SOURCE_DIR})
endfunction()

# qv_screen_tests(name FILTER): the tests of the form test executable `name`
# that the GoogleTest FILTER selects, run again on screens of 1024 x 768 and
# 1280 x 1024 (as name_screen_1024 and name_screen_1280).
function(qv_screen_tests name filter)
  foreach(size 1024x768 1280x1024)
    string(REGEX REPLACE "x.*" "" w ${size})
    add_test(NAME ${name}_screen_${w} COMMAND ${name} --gtest_filter=${filter})
    set_tests_properties(${name}_screen_${w} PROPERTIES ENVIRONMENT
      "QT_QPA_PLATFORM=offscreen:configfile=${PROJECT_BINARY_DIR}/screens/${size}.json;QV_BUILD_DIR=${PROJECT_BINARY_DIR};QV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()

# The installer's registry writes (scripts/install-layout).
add_executable(qv_registry ${CMAKE_CURRENT_LIST_DIR}/tools/RegistryTool.cpp)
target_link_libraries(qv_registry PRIVATE qv_desktop_control)
