# Regenerates the Unicode table from its pinned ranges and compares it with the
# committed platform/src/unicode_tables.cpp, byte for byte.
#
#   cmake -DPERL=... -DSOURCE_DIR=... -DOUTPUT=... -P check_unicode_table.cmake
execute_process(COMMAND ${PERL} ${SOURCE_DIR}/scripts/gen-unicode-tables.pl
                OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scripts/gen-unicode-tables.pl failed (${status})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${SOURCE_DIR}/platform/src/unicode_tables.cpp
                RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "platform/src/unicode_tables.cpp is not what scripts/gen-unicode-tables.pl makes "
                      "of its pinned ranges; regenerated: ${OUTPUT}")
endif()
