# The table-upgrade tests' second copy of the program.
add_executable(createdb_helper ${CMAKE_SOURCE_DIR}/tests/core/helper/createdb_helper.cpp)
target_link_libraries(createdb_helper PRIVATE kolu_core)
if(TARGET test_core)
  add_dependencies(test_core createdb_helper)
endif()

# The maintenance tests start the core tests' second copy of the program.
if(TARGET test_records AND TARGET core_helper)
  add_dependencies(test_records core_helper)
endif()

# The real program under Xvfb, driven with X input: pointer, menus, tool bar, keys.
foreach(_part pointer menus entries toolbar)
  kolu_xvfb_scenario(MainWindow.XvfbDrive.${_part} ${CMAKE_CURRENT_LIST_DIR}/main_window_drive.sh ${_part})
endforeach()
# Activation back to the main window after boxes and forms, without and with a window manager.
kolu_xvfb_scenario(MainWindow.XvfbActivation ${CMAKE_CURRENT_LIST_DIR}/activation_drive.sh)
find_program(KOLU_OPENBOX openbox)
if(KOLU_OPENBOX AND TEST MainWindow.XvfbActivation)
  kolu_xvfb_scenario(MainWindow.XvfbActivationWithWindowManager ${CMAKE_CURRENT_LIST_DIR}/activation_drive.sh)
  set_property(TEST MainWindow.XvfbActivationWithWindowManager APPEND PROPERTY ENVIRONMENT "KOLU_XVFB_WM=${KOLU_OPENBOX}")
endif()

# The second copy of the farm program that the tests between processes start.
add_executable(records_helper ${CMAKE_CURRENT_LIST_DIR}/helper/records_helper.cpp)
target_link_libraries(records_helper PRIVATE kolu_records)
add_dependencies(test_records records_helper)

# The about box opened from the "?" menu of the real program with X input (screenshot in the build tree).
kolu_xvfb_scenario(AboutBox.FromTheMenuWithXInput ${CMAKE_CURRENT_LIST_DIR}/about_box_shot.sh)
# The form tests press keys and click with QTest.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(test_records PRIVATE Qt6::Test)

# Every record area's list and edit forms in the real program, opened from the menu, the tool bar
# and the phases' image buttons, filled in with X input and photographed, with a window manager
# when there is one so that the pictures show the windows' titles.
foreach(_part phases breakdowns repairs refused index)
  kolu_xvfb_scenario(RecordForms.XvfbDrive.${_part} ${CMAKE_CURRENT_LIST_DIR}/record_forms_drive.sh ${_part})
  if(KOLU_OPENBOX AND TEST RecordForms.XvfbDrive.${_part})
    set_property(TEST RecordForms.XvfbDrive.${_part} APPEND PROPERTY ENVIRONMENT "KOLU_XVFB_WM=${KOLU_OPENBOX}")
  endif()
  # The longest scenarios: started first.
  if(TEST RecordForms.XvfbDrive.${_part})
    set_property(TEST RecordForms.XvfbDrive.${_part} PROPERTY COST 80)
  endif()
endforeach()
# The productions' list with rows of one date: its vertical thumb after adds, an opening and keys.
kolu_xvfb_scenario(RecordForms.XvfbDrive.thumb ${CMAKE_CURRENT_LIST_DIR}/record_forms_drive.sh thumb)

# What a farmer meets at the keyboard and the screen: a stock past its picture, frames that cannot
# be minimised, the focus, Enter and letters on buttons, tool-bar bitmaps, the file dialogs; without
# and with a window manager.
foreach(_part stock frames files)
  kolu_xvfb_scenario(Farmer.XvfbDrive.${_part} ${CMAKE_CURRENT_LIST_DIR}/farmer_drive.sh ${_part})
  if(KOLU_OPENBOX AND TEST Farmer.XvfbDrive.${_part})
    kolu_xvfb_scenario(Farmer.XvfbDriveWithWindowManager.${_part} ${CMAKE_CURRENT_LIST_DIR}/farmer_drive.sh ${_part})
    set_property(TEST Farmer.XvfbDriveWithWindowManager.${_part} APPEND PROPERTY ENVIRONMENT "KOLU_XVFB_WM=${KOLU_OPENBOX}")
  endif()
endforeach()

# Every form from the menu and the tool bar worked with the keyboard alone on a 1024 x 768 screen,
# with every control inside its window.
foreach(_part lists stores toolbar)
  kolu_xvfb_scenario(RecordForms.XvfbKeyboardOnly.${_part} ${CMAKE_CURRENT_LIST_DIR}/forms_keyboard_drive.sh ${_part})
  if(KOLU_OPENBOX AND TEST RecordForms.XvfbKeyboardOnly.${_part})
    set_property(TEST RecordForms.XvfbKeyboardOnly.${_part} APPEND PROPERTY ENVIRONMENT "KOLU_XVFB_WM=${KOLU_OPENBOX}")
  endif()
endforeach()

# A change confirmed in a form after a second copy deleted its production and gave its code to a
# new one: refused with its reason, nothing brought back.
kolu_xvfb_scenario(RecordForms.XvfbCodeGivenAgain ${CMAKE_CURRENT_LIST_DIR}/copies_drive.sh)

# A save waiting for a table that a second copy holds: the windows keep painting and on the screen,
# typed keys wait, without and with a window manager.
kolu_xvfb_scenario(RecordForms.XvfbBusyWait ${CMAKE_CURRENT_LIST_DIR}/busy_wait_drive.sh)
if(KOLU_OPENBOX AND TEST RecordForms.XvfbBusyWait)
  kolu_xvfb_scenario(RecordForms.XvfbBusyWaitWithWindowManager ${CMAKE_CURRENT_LIST_DIR}/busy_wait_drive.sh)
  set_property(TEST RecordForms.XvfbBusyWaitWithWindowManager APPEND PROPERTY ENVIRONMENT "KOLU_XVFB_WM=${KOLU_OPENBOX}")
endif()

# The wait box of a price look-up that waits for a warehouse another copy holds: above the form it
# blocks, the keys typed meanwhile kept for after it; without and with a window manager.
kolu_xvfb_scenario(RecordForms.XvfbWaitBox ${CMAKE_CURRENT_LIST_DIR}/wait_box_drive.sh)
if(KOLU_OPENBOX AND TEST RecordForms.XvfbWaitBox)
  kolu_xvfb_scenario(RecordForms.XvfbWaitBoxWithWindowManager ${CMAKE_CURRENT_LIST_DIR}/wait_box_drive.sh)
  set_property(TEST RecordForms.XvfbWaitBoxWithWindowManager APPEND PROPERTY ENVIRONMENT "KOLU_XVFB_WM=${KOLU_OPENBOX}")
endif()

# The keyboard alone on 1280 x 1024: keys typed ahead into forms still being built, the phases
# list's five picture buttons by Tab, Enter and Space, the breakdown form's Tab order; without and
# with a window manager.
kolu_xvfb_scenario(RecordForms.XvfbKeyboardReach ${CMAKE_CURRENT_LIST_DIR}/keyboard_reach_drive.sh)
if(KOLU_OPENBOX AND TEST RecordForms.XvfbKeyboardReach)
  kolu_xvfb_scenario(RecordForms.XvfbKeyboardReachWithWindowManager ${CMAKE_CURRENT_LIST_DIR}/keyboard_reach_drive.sh)
  set_property(TEST RecordForms.XvfbKeyboardReachWithWindowManager APPEND PROPERTY ENVIRONMENT "KOLU_XVFB_WM=${KOLU_OPENBOX}")
endif()
