# Test peers of the communication tests: a libmodbus slave program. Tests skip
# what needs it when libmodbus is missing.
pkg_check_modules(LIBMODBUS IMPORTED_TARGET libmodbus)
if(LIBMODBUS_FOUND)
  add_executable(modbus_test_server ${CMAKE_CURRENT_LIST_DIR}/modbus_server.c)
  target_link_libraries(modbus_test_server PRIVATE PkgConfig::LIBMODBUS)
  if(TARGET test_communication)
    add_dependencies(test_communication modbus_test_server)
    target_compile_definitions(test_communication PRIVATE
      MRL_MODBUS_TEST_SERVER="$<TARGET_FILE:modbus_test_server>")
  endif()
endif()
