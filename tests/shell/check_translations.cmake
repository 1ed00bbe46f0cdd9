# cmake -DLUPDATE=... -DSOURCES=<src folder> -DTS=<.ts file> -DWORK=<scratch folder> -P check_translations.cmake
# Reads every source again into a copy of the translation file, as
# `update_translations` would, and fails on any text that has no translation:
# new texts must not ship untranslated, nor may a stale file hide them.
file(MAKE_DIRECTORY ${WORK})
get_filename_component(name ${TS} NAME)
file(COPY_FILE ${TS} ${WORK}/${name})
execute_process(COMMAND ${LUPDATE} -locations none -no-obsolete ${SOURCES} -ts ${WORK}/${name}
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lupdate failed: ${errors}")
endif()
file(READ ${WORK}/${name} updated)
string(REGEX MATCHALL "<source>[^<]*</source>[ \n]*<translation type=\"unfinished\"" missing "${updated}")
if(missing)
  string(REGEX REPLACE "[ \n]*<translation type=\"unfinished\"" "\n" missing "${missing}")
  message(FATAL_ERROR "${name} leaves these texts untranslated (cmake --build build --target update_translations, then translate them):\n${missing}")
endif()
file(READ ${TS} committed)
if(NOT committed STREQUAL updated)
  message(FATAL_ERROR "${name} is out of date with the sources: cmake --build build --target update_translations")
endif()
message(STATUS "${name}: every text translated")
