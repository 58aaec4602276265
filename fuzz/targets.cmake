# The fuzz targets and what each links: the gateway's parsers, then the app's readers.
menvo_fuzz_target(fuzz_postgrest_query SOURCES gateway/fuzz_postgrest_query.cpp LIBS menvo_gateway_core)
menvo_fuzz_target(fuzz_http_front SOURCES gateway/fuzz_http_front.cpp LIBS menvo_gateway_core)
menvo_fuzz_target(fuzz_jwt SOURCES gateway/fuzz_jwt.cpp LIBS menvo_gateway_core)
menvo_fuzz_target(fuzz_realtime_message SOURCES gateway/fuzz_realtime_message.cpp LIBS menvo_gateway_core)

menvo_fuzz_target(fuzz_pull_page SOURCES app/fuzz_pull_page.cpp LIBS menvo_db)
menvo_fuzz_target(fuzz_phoenix_frame SOURCES app/fuzz_phoenix_frame.cpp LIBS menvo_backend)
menvo_fuzz_target(fuzz_deep_link SOURCES app/fuzz_deep_link.cpp LIBS menvo_stores)
menvo_fuzz_target(fuzz_plan_draft SOURCES app/fuzz_plan_draft.cpp LIBS menvo_stores)
menvo_fuzz_target(fuzz_measurement_json SOURCES app/fuzz_measurement_json.cpp LIBS menvo_anthropometry)
menvo_fuzz_target(fuzz_update_manifest SOURCES app/fuzz_update_manifest.cpp LIBS menvo_updater)
menvo_fuzz_target(fuzz_csv SOURCES app/fuzz_csv.cpp LIBS menvo_export)
