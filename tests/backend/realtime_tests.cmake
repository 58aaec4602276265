# The realtime socket: a local websocket server plays the realtime service (unit), and the
# throwaway backend delivers a notification broadcast before and after a gateway restart
# (integration).
menvo_test(tst_realtime SOURCES tst_realtime.cpp LIBS menvo_backend Qt6::WebSockets)
menvo_integration_test(tst_realtime_integration SOURCES tst_realtime_integration.cpp
  LIBS menvo_backend Qt6::Network)
