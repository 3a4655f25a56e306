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

# The service's end-to-end tests poll Modbus devices against the same slave;
# their test program is defined after this file is read.
cmake_language(DEFER CALL mrl_modbus_peer_for_service_tests)
function(mrl_modbus_peer_for_service_tests)
  if(TARGET modbus_test_server AND TARGET test_service)
    add_dependencies(test_service modbus_test_server)
    target_compile_definitions(test_service PRIVATE
      MRL_MODBUS_TEST_SERVER="$<TARGET_FILE:modbus_test_server>")
  endif()
endfunction()
