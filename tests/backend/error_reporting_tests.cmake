# The error reporter: redaction rules, event and envelope shape, delivery over a recording network.
menvo_test(tst_redaction SOURCES tst_redaction.cpp LIBS menvo_backend)
menvo_test(tst_error_reporting SOURCES tst_error_reporting.cpp LIBS menvo_backend)
