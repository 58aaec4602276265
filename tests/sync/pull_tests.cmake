# The pull: merges into the local mirror, the pull's requests and prunes over a fake backend, and
# the whole pull against the throwaway local backend with the demo data.
menvo_test(tst_pull_store SOURCES tst_pull_store.cpp LIBS menvo_test_support_db)
menvo_test(tst_pull SOURCES tst_pull.cpp LIBS menvo_sync menvo_test_support_db)
menvo_integration_test(tst_pull_integration
  SOURCES tst_pull_integration.cpp
  LIBS menvo_sync menvo_test_support_db)
# The incremental pull against full pulls over a seeded random history of server edits.
menvo_integration_test(tst_pull_differential
  SOURCES tst_pull_differential.cpp
  LIBS menvo_sync menvo_test_support_db)
