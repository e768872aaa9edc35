# SPDX-License-Identifier: GPL-3.0-or-later
# The folder dependency graph from the #include lines, and the check that no folder includes a higher one.
#
#   cmake -DSOURCE_DIR=<repository> -P tools/layers.cmake      (-DQUIET=ON: the check alone, no graph)
#
# Prints one line per pair of folders ("from -> to: n"), marking includes that point up (the programs'
# entry points, platform/*/main.cpp, are left out: they start the game). Fails on any upward include.
# The rules include nothing but themselves and the platform. tools/layers-known.txt, where upward
# includes used to be tolerated one "file -> included file" a line, has been emptied: a line there fails
# the check too.
#
# A layer is a folder, except for the shell's services that every screen uses: they live in app/ but sit
# low, each in a library of its own (see CMakeLists.txt): the asset store with its unpacker just above
# the platform, the frame cycle and the sound cues just above gfx.
if(SOURCE_DIR)
  get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
else()
  get_filename_component(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()

# Bottom first.
set(layers platform assets gfx shell rules replay persist online screen ui app)
set(placed_files
  app/assets.h=assets app/assets.cpp=assets app/unpack.cpp=assets
  app/frame.h=shell app/frame.cpp=shell app/cues.h=shell app/cues.cpp=shell)

# The layer of a file: its own place when it has one, else its top folder.
function(layer_of path out)
  foreach(entry IN LISTS placed_files)
    if(entry STREQUAL "${path}=assets" OR entry STREQUAL "${path}=shell")
      string(REGEX REPLACE "^.*=" "" layer "${entry}")
      set(${out} ${layer} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  string(REGEX MATCH "^[^/]+" layer "${path}")
  set(${out} ${layer} PARENT_SCOPE)
endfunction()
set(rules_may_include platform rules)

set(known_file "${SOURCE_DIR}/tools/layers-known.txt")
set(listed "")
if(EXISTS "${known_file}")
  file(STRINGS "${known_file}" known_lines)
  foreach(line IN LISTS known_lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    list(APPEND listed "${line}")
  endforeach()
endif()

set(edges "")
set(failures "")
file(GLOB_RECURSE all_sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/platform/*.cpp" "${SOURCE_DIR}/platform/*.h")
foreach(folder gfx rules replay persist online screen ui app)
  file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h")
  list(APPEND all_sources ${sources})
endforeach()
list(SORT all_sources)
foreach(source IN LISTS all_sources)
    layer_of("${source}" folder)
    list(FIND layers ${folder} from_rank)
    file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*$" "\\1" included "${line}")
      layer_of("${included}" to)
      list(FIND layers "${to}" to_rank)
      if(to_rank LESS 0 OR to STREQUAL folder)
        continue()
      endif()
      # A program's entry point (platform/<backend>/main.cpp) starts the game: it alone may call into app/.
      if(source MATCHES "^platform/[^/]+/main\\.cpp$")
        continue()
      endif()
      set(edge "${folder} -> ${to}")
      list(APPEND edges "${edge}")
      set(upward FALSE)
      if(to_rank GREATER from_rank)
        set(upward TRUE)
      elseif(folder STREQUAL "rules")
        list(FIND rules_may_include "${to}" allowed)
        if(allowed LESS 0)
          set(upward TRUE)
        endif()
      endif()
      if(upward)
        list(APPEND failures "${source} -> ${included}")
      endif()
    endforeach()
endforeach()

# The graph: every pair of folders with its number of includes, upward ones marked.
set(pairs ${edges})
list(REMOVE_DUPLICATES pairs)
list(SORT pairs)
foreach(pair IN LISTS pairs)
  set(count 0)
  foreach(edge IN LISTS edges)
    if(edge STREQUAL pair)
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  string(REGEX MATCH "^[^ ]+" from "${pair}")
  string(REGEX MATCH "[^ ]+$" to "${pair}")
  list(FIND layers ${from} from_rank)
  list(FIND layers ${to} to_rank)
  set(mark "")
  if(to_rank GREATER from_rank)
    set(mark "   (upward)")
  elseif(from STREQUAL "rules")
    list(FIND rules_may_include "${to}" allowed)
    if(allowed LESS 0)
      set(mark "   (not allowed for the rules)")
    endif()
  endif()
  if(NOT QUIET)
    message("${pair}: ${count}${mark}")
  endif()
endforeach()

set(refusal "")
if(failures)
  list(JOIN failures "\n  " text)
  string(APPEND refusal "Upward includes (a lower folder must not include a higher one; declare the operation "
                        "below and implement it above):\n  ${text}\n")
endif()
if(listed)
  list(JOIN listed "\n  " text)
  # One short line, so that the report keeps it whole (Layers.Fails.listed reads it).
  string(APPEND refusal "tools/layers-known.txt must stay empty, it lists\n  ${text}\n")
endif()
if(refusal)
  message(FATAL_ERROR "${refusal}")
endif()
