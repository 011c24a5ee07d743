# The restore tests start the core tests' second copy of the program and a restoring one of their
# own, and write hostile archives with Python's zipfile.
# The second copy that the kill test stops before each change of a restore in turn.
add_executable(restore_helper ${CMAKE_CURRENT_LIST_DIR}/helper/restore_helper.cpp)
target_link_libraries(restore_helper PRIVATE kolu_admin)
if(TARGET test_admin)
  add_dependencies(test_admin core_helper restore_helper)
  target_compile_definitions(test_admin PRIVATE KOLU_TEST_SOURCE="${CMAKE_CURRENT_LIST_DIR}")
endif()

# The backup tests' other copy of the program: a writer of productions and phases, and a backup
# in a session of its own.
add_executable(backup_helper ${CMAKE_CURRENT_LIST_DIR}/helper/backup_helper.cpp)
target_link_libraries(backup_helper PRIVATE kolu_admin kolu_records)
if(TARGET test_admin)
  add_dependencies(test_admin backup_helper)
endif()

# Bounded smoke run of the archive reader's fuzz target (built in the clang tree build/fuzz).
set(_corpus ${CMAKE_BINARY_DIR}/fuzz/corpus_zip)
file(MAKE_DIRECTORY ${_corpus})
add_test(NAME fuzz_zip_smoke
  COMMAND ${CMAKE_BINARY_DIR}/fuzz/bin/fuzz_zip -max_total_time=5 -timeout=10 -rss_limit_mb=2048
          ${_corpus} ${CMAKE_CURRENT_LIST_DIR}/../data/zip)
# libzip 1.7 keeps some buffers on damaged archives; leaks inside the library would turn the
# smoke run red at random, so only crashes and our own errors count here.
set_tests_properties(fuzz_zip_smoke PROPERTIES TIMEOUT 60 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# The user forms' tests type into the fields with QTest.
if(TARGET test_admin)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  target_link_libraries(test_admin PRIVATE Qt6::Test)
endif()

# The command-file server tests: the client copy of the program, and the server itself copied into
# each scratch data folder.
add_executable(server_client ${CMAKE_CURRENT_LIST_DIR}/helper/server_client.cpp)
target_link_libraries(server_client PRIVATE kolu_admin)
if(TARGET test_admin)
  add_dependencies(test_admin server_client SERVER)
endif()

# Bounded smoke run of the command-file reader's fuzz target (built in the clang tree build/fuzz).
set(_corpus ${CMAKE_BINARY_DIR}/fuzz/corpus_cmdfile)
file(MAKE_DIRECTORY ${_corpus})
add_test(NAME fuzz_cmdfile_smoke
  COMMAND ${CMAKE_BINARY_DIR}/fuzz/bin/fuzz_cmdfile -max_total_time=5 -timeout=10 -rss_limit_mb=2048
          ${_corpus} ${CMAKE_SOURCE_DIR}/tests/data/cmdfile)
set_tests_properties(fuzz_cmdfile_smoke PROPERTIES TIMEOUT 60)

# The server's tray menu and window on a real X server with a notification area, without and with
# a window manager, kept in the build tree; "Chiudi" chosen from the tray menu ends it. Under a window
# manager without a notification area, the window is kept minimised.
find_program(KOLU_TRAYER trayer)
find_program(KOLU_OPENBOX openbox)
if(KOLU_TRAYER)
  kolu_xvfb_scenario(ServerWindow.Screenshot ${CMAKE_CURRENT_LIST_DIR}/server_shot.sh $<TARGET_FILE:SERVER>)
  if(KOLU_OPENBOX AND TEST ServerWindow.Screenshot)
    kolu_xvfb_scenario(ServerWindow.ScreenshotWithWindowManager ${CMAKE_CURRENT_LIST_DIR}/server_shot.sh $<TARGET_FILE:SERVER>)
    set_property(TEST ServerWindow.ScreenshotWithWindowManager APPEND PROPERTY ENVIRONMENT "KOLU_XVFB_WM=${KOLU_OPENBOX}")
  endif()
endif()
if(KOLU_OPENBOX)
  kolu_xvfb_scenario(ServerWindow.WithoutTrayWithWindowManager ${CMAKE_CURRENT_LIST_DIR}/server_shot.sh $<TARGET_FILE:SERVER> notray)
  if(TEST ServerWindow.WithoutTrayWithWindowManager)
    set_property(TEST ServerWindow.WithoutTrayWithWindowManager APPEND PROPERTY ENVIRONMENT "KOLU_XVFB_WM=${KOLU_OPENBOX}")
  endif()
endif()

# The login and the user forms in a real window program under Xvfb, driven with X input, with a
# window manager when there is one so that the pictures show the titles.
add_executable(users_forms ${CMAKE_CURRENT_LIST_DIR}/screenshot/users_forms.cpp)
target_link_libraries(users_forms PRIVATE kolu_admin)
foreach(_part login ask add list)
  kolu_xvfb_scenario(Users.XvfbForms.${_part} ${CMAKE_CURRENT_LIST_DIR}/users_shots.sh $<TARGET_FILE:users_forms> ${_part})
  if(KOLU_OPENBOX AND TEST Users.XvfbForms.${_part})
    set_property(TEST Users.XvfbForms.${_part} APPEND PROPERTY ENVIRONMENT "KOLU_XVFB_WM=${KOLU_OPENBOX}")
  endif()
endforeach()

# The backup from the main window's menu under Xvfb, with another copy holding a table.
kolu_xvfb_scenario(Backup.XvfbDrive ${CMAKE_CURRENT_LIST_DIR}/backup_drive.sh $<TARGET_FILE:core_helper>)

# The restore in the real program under Xvfb: a damaged archive refused, then a good one restored.
kolu_xvfb_scenario(Restore.XvfbDrive ${CMAKE_CURRENT_LIST_DIR}/restore_drive.sh)
