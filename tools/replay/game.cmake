# SPDX-License-Identifier: GPL-3.0-or-later
# marbolo-replay: replays as files (export, import, info, verify, render to an animated GIF).
find_package(GIF REQUIRED)
add_executable(marbolo-replay ${CMAKE_CURRENT_LIST_DIR}/replay.cpp ${CMAKE_CURRENT_LIST_DIR}/gif.cpp)
target_link_libraries(marbolo-replay PRIVATE marbolo_platform_headless marbolo_core GIF::GIF)
