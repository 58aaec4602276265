# The backend client core: unit tests over a fake network, and one integration test against the
# throwaway local backend.
menvo_test(tst_query_builder SOURCES tst_query_builder.cpp LIBS menvo_backend)
menvo_test(tst_auth_client SOURCES tst_auth_client.cpp LIBS menvo_backend)
menvo_test(tst_supabase_client SOURCES tst_supabase_client.cpp LIBS menvo_backend)
menvo_test(tst_session_storage SOURCES tst_session_storage.cpp LIBS menvo_backend)
# No secret service in reach, as on CI: the keychain storage must fall back to its files.
set_property(TEST tst_session_storage APPEND PROPERTY ENVIRONMENT
             "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/menvo-test-bus")

menvo_integration_test(tst_supabase_client_integration
  SOURCES tst_supabase_client_integration.cpp
  LIBS menvo_backend)
