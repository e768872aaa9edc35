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
message("${PROGRAM}: no screen code")
