# The sync service end to end against the throwaway backend, as the demo nutritionist.
menvo_integration_test(tst_sync_service SOURCES tst_sync_service.cpp LIBS menvo_sync menvo_test_support_db)
# Tests that change the demo nutritionist's data on the shared backend run one at a time.
set_property(TEST tst_sync_service APPEND PROPERTY RESOURCE_LOCK demo_nutritionist)
