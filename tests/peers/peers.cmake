# Test peers: a libmodbus slave program that the communication, service and
# desktop tests start.
add_executable(modbus_test_server ${CMAKE_CURRENT_LIST_DIR}/modbus_server.c)
target_link_libraries(modbus_test_server PRIVATE PkgConfig::LIBMODBUS)
foreach(program test_communication test_service test_shell)
  add_dependencies(${program} modbus_test_server)
  target_compile_definitions(${program} PRIVATE
    MRL_MODBUS_TEST_SERVER="$<TARGET_FILE:modbus_test_server>")
endforeach()
# The SMTP peer (aiosmtpd) of the notification tests and benchmark; its
# header also makes the test CA of the desktop's messenger test.
foreach(program test_notifications test_windows test_service test_shell)
  target_compile_definitions(${program} PRIVATE
    MRL_SMTP_TEST_SERVER="${CMAKE_CURRENT_LIST_DIR}/smtp_server.py")
endforeach()
# The notification station test starts the built MRLService.
add_dependencies(test_notifications MRLService)
