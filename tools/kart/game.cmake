# SPDX-License-Identifier: GPL-3.0-or-later
# marbolo-kart: the picture tool (pack, unpack, encode, decode, list, sheet), with the built-in resources.
add_executable(marbolo-kart ${CMAKE_SOURCE_DIR}/tools/kart/kart.cpp)
target_link_libraries(marbolo-kart PRIVATE marbolo_platform_headless marbolo_core marbolo_packer PkgConfig::PNG)
