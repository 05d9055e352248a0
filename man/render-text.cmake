# cmake -DGROFF=... -DPAGE=zorvex.1 -DTEXT=zorvex.txt -P render-text.cmake
# renders the manual page as UTF-8 text with no overstrike or escape
# sequences, which a Windows text viewer would show as they are. The page is
# read as UTF-8 whatever the locale, for its Japanese message.
execute_process(COMMAND ${GROFF} -Kutf8 -t -man -Tutf8 -P-cbou ${PAGE}
  OUTPUT_FILE ${TEXT}
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT errors STREQUAL "")
  file(REMOVE ${TEXT})
  message(FATAL_ERROR "groff could not render ${PAGE}:\n${errors}")
endif()
