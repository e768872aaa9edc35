# marbolo-sim: the game rules with no view attached, driven by a line protocol on standard input.
add_executable(marbolo-sim ${CMAKE_CURRENT_LIST_DIR}/sim.cpp ${CMAKE_CURRENT_LIST_DIR}/protocol.cpp)
target_link_libraries(marbolo-sim PRIVATE marbolo_platform_headless marbolo_core)
