# Browser sign-in: the redirect rules and the attempt's event handling against a small local HTTP
# stand-in (unit), and the whole PKCE flow through the local backend's consent page (integration).
menvo_test(tst_browser_sign_in SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_browser_sign_in.cpp LIBS menvo_stores)
menvo_integration_test(tst_browser_sign_in_flow
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_browser_sign_in_flow.cpp
  LIBS menvo_stores menvo_backend menvo_db menvo_test_support_db)
