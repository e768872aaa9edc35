# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that a program links none of the game's screens: no function of screen/, ui/ or the tutorial.
#
#   cmake -DPROGRAM=<path> -P tools/screenless.cmake
#
# Each name below is an entry point that any piece of those folders drags in with it.
set(screen_functions
  drawGameFrame initGameScreen playStep updateCursor spawnEffect tickEffects showGlide
  runTutorial runOptionsMenu runTitleScreen drawMenuItem showMessage playReplay runSlotPopup)
execute_process(COMMAND nm -C --defined-only "${PROGRAM}" OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm could not read ${PROGRAM}")
endif()
set(found "")
foreach(name IN LISTS screen_functions)
  if(symbols MATCHES "[ :]${name}\\(")
    list(APPEND found ${name})
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "${PROGRAM} links screen code: ${found}")
endif()

# And by where each function was written (the debug line information of a build with it): no function
# defined in a file of screen/ or ui/ at all.
execute_process(COMMAND nm -C -l --defined-only "${PROGRAM}" OUTPUT_VARIABLE located RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "[^\n]*/(screen|ui)/[A-Za-z0-9_]+\\.(cpp|h):[0-9]+" from_screens "${located}")
if(from_screens)
  list(LENGTH from_screens count)
  list(GET from_screens 0 first)
  message(FATAL_ERROR "${PROGRAM} links ${count} functions of screen/ or ui/, the first: ${first}")
endif()
message("${PROGRAM}: no screen code")
