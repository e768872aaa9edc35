# SPDX-License-Identifier: GPL-3.0-or-later
# The browser build (under emcmake): only the game code and the web backend. The packed pictures and
# sounds come from a host build's generated resource table (MARBOLO_HOST_BUILD), since our own host
# tools make them.
if(NOT MARBOLO_HOST_BUILD)
  message(FATAL_ERROR "The browser build needs -DMARBOLO_HOST_BUILD=<a host build folder with the baked resources>")
endif()
set(MARBOLO_HOST_TABLE ${MARBOLO_HOST_BUILD}/resources/resource_table.cpp)
if(NOT EXISTS ${MARBOLO_HOST_TABLE})
  message(FATAL_ERROR "No baked resources in ${MARBOLO_HOST_BUILD}: build its marbolo_resources target first")
endif()
set(MARBOLO_WEB_FONT /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf CACHE FILEPATH "DejaVu Sans for the system-font text")
set(MARBOLO_STB_DIR /usr/include/stb CACHE PATH "Folder of stb_truetype.h")

# Smallest code for the download, optimised across files at link time; the game needs little speed.
set(CMAKE_CXX_FLAGS_RELEASE "-Oz -flto -DNDEBUG")
set(CMAKE_C_FLAGS_RELEASE "-Oz -flto -DNDEBUG")

# The baked table as the page gets it: the same pictures, the sound cues as 8-bit recordings.
find_program(MARBOLO_PYTHON3 python3 REQUIRED)
set(MARBOLO_WEB_TABLE ${CMAKE_CURRENT_BINARY_DIR}/resource_table.cpp)
add_custom_command(OUTPUT ${MARBOLO_WEB_TABLE}
  COMMAND ${MARBOLO_PYTHON3} ${CMAKE_SOURCE_DIR}/platform/web/webwaves.py ${MARBOLO_HOST_TABLE} ${MARBOLO_WEB_TABLE}
  DEPENDS ${CMAKE_SOURCE_DIR}/platform/web/webwaves.py ${MARBOLO_HOST_TABLE}
  VERBATIM)
add_library(marbolo_resources STATIC ${MARBOLO_WEB_TABLE})
target_include_directories(marbolo_resources PUBLIC ${CMAKE_SOURCE_DIR})

file(GLOB MARBOLO_CORE_SOURCES CONFIGURE_DEPENDS
  app/*.cpp rules/*.cpp gfx/*.cpp screen/*.cpp ui/*.cpp persist/*.cpp replay/*.cpp online/*.cpp)
add_library(marbolo_core STATIC ${MARBOLO_CORE_SOURCES})
target_include_directories(marbolo_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(marbolo_core PUBLIC marbolo_resources)

file(GLOB PLATFORM_WEB_SOURCES CONFIGURE_DEPENDS platform/web/*.cpp)
add_executable(marbolo ${PLATFORM_WEB_SOURCES} platform/common.cpp platform/systemtext.cpp
  platform/headless/script.cpp)
target_include_directories(marbolo PRIVATE ${CMAKE_SOURCE_DIR} ${MARBOLO_STB_DIR})
target_link_libraries(marbolo PRIVATE marbolo_core)
# The page downloads only the outlines the text renderer draws (ASCII), cut from the full font.
set(MARBOLO_WEB_FONT_SUBSET ${CMAKE_CURRENT_BINARY_DIR}/DejaVuSans.ttf)
add_custom_command(OUTPUT ${MARBOLO_WEB_FONT_SUBSET}
  COMMAND ${MARBOLO_PYTHON3} ${CMAKE_SOURCE_DIR}/platform/web/fontsubset.py ${MARBOLO_WEB_FONT} ${MARBOLO_WEB_FONT_SUBSET}
  DEPENDS ${CMAKE_SOURCE_DIR}/platform/web/fontsubset.py ${MARBOLO_WEB_FONT}
  VERBATIM)
add_custom_target(marbolo_web_font DEPENDS ${MARBOLO_WEB_FONT_SUBSET})
add_dependencies(marbolo marbolo_web_font)

set(MARBOLO_WEB_LINK_FLAGS
  -Oz -flto -sMALLOC=emmalloc -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536 -sALLOW_MEMORY_GROWTH -sINITIAL_MEMORY=33554432 -sTOTAL_STACK=1048576
  -sENVIRONMENT=web -sEXIT_RUNTIME=0 -lidbfs.js
  "-sEXPORTED_FUNCTIONS=_main,_malloc,_free"
  "-sEXPORTED_RUNTIME_METHODS=allocateUTF8,UTF16ToString,stringToUTF16,FS"
  --js-library ${CMAKE_SOURCE_DIR}/platform/web/library.js
  --preload-file ${MARBOLO_WEB_FONT_SUBSET}@/DejaVuSans.ttf)
target_link_options(marbolo PRIVATE ${MARBOLO_WEB_LINK_FLAGS})
set_property(TARGET marbolo APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/platform/web/library.js
  ${MARBOLO_WEB_FONT_SUBSET})
# The page is copied whenever it changes, not only when the program is linked again.
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/marbolo.html
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/platform/web/marbolo.html ${CMAKE_CURRENT_BINARY_DIR}/marbolo.html
  DEPENDS ${CMAKE_SOURCE_DIR}/platform/web/marbolo.html
  VERBATIM)
add_custom_target(marbolo_web_page DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/marbolo.html)
add_dependencies(marbolo marbolo_web_page)
