# The sync service end to end against the throwaway backend, as the demo nutritionist.
menvo_integration_test(tst_sync_service SOURCES tst_sync_service.cpp LIBS menvo_sync menvo_stores menvo_test_support_db)

# A pull killed in the middle (the child process) and completed by the next one.
add_executable(sync_crash_child sync_crash_child.cpp)
target_link_libraries(sync_crash_child PRIVATE menvo_sync menvo_test_support_db)
menvo_apply_warnings(sync_crash_child)
target_compile_definitions(sync_crash_child PRIVATE
  MENVO_BACKEND_FIXTURE="${PROJECT_SOURCE_DIR}/tests/support/backend-fixture")
menvo_integration_test(tst_sync_crash SOURCES tst_sync_crash.cpp LIBS menvo_sync menvo_test_support_db)
target_compile_definitions(tst_sync_crash PRIVATE MENVO_SYNC_CRASH_CHILD="$<TARGET_FILE:sync_crash_child>")
add_dependencies(tst_sync_crash sync_crash_child)
