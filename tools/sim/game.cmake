# SPDX-License-Identifier: GPL-3.0-or-later
# marbolo-sim: the game rules with no view attached, driven by a line protocol on standard input.
# Its own presentation records cues and banners (present.cpp); it runs no scripts (the silent dump).
add_executable(marbolo-sim ${CMAKE_CURRENT_LIST_DIR}/sim.cpp ${CMAKE_CURRENT_LIST_DIR}/protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/present.cpp)
target_link_libraries(marbolo-sim PRIVATE marbolo_platform_headless marbolo_silent_dump marbolo_statejson)
