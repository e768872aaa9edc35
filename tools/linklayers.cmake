# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the layers' libraries as the linker sees them: no function or variable of one library is taken
# from a library above it, except the seams' definitions (the libraries linked whole, which answer
# operations declared below them). The include check (tools/layers.cmake) sees only #include lines; this
# one also sees a call made through a declaration of one's own.
#
#   cmake -DLIBRARIES="name=path|..." -DSEAMS="name|..." -P tools/linklayers.cmake
#
# LIBRARIES is bottom first, each seam where its own calls sit. Only strong definitions count (inline functions and templates are weak and
# may be in many libraries). Fails with one line per upward reference: "lower -> upper: symbol".
if(NOT LIBRARIES)
  message(FATAL_ERROR "Give -DLIBRARIES=\"name=path|...\", bottom first")
endif()
string(REPLACE "|" ";" LIBRARIES "${LIBRARIES}")
string(REPLACE "|" ";" SEAMS "${SEAMS}")
find_program(NM nm REQUIRED)
find_program(CXXFILT c++filt)

set(names "")
set(rank 0)
foreach(entry IN LISTS LIBRARIES)
  string(REGEX REPLACE "=.*$" "" name "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" path "${entry}")
  list(APPEND names ${name})
  set("path_${name}" "${path}")
  set("rank_${name}" ${rank})
  math(EXPR rank "${rank} + 1")
  execute_process(COMMAND ${NM} --defined-only -g "${path}" OUTPUT_VARIABLE defined RESULT_VARIABLE result
                  ERROR_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm could not read ${path}")
  endif()
  # Strong definitions: text, data, read-only data, small or zero-filled data.
  string(REGEX MATCHALL "[0-9a-f]+ [TDRBGS] [^\n]+" lines "${defined}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-f]+ . " "" symbol "${line}")
    if(NOT DEFINED "owner_${symbol}")
      set("owner_${symbol}" ${name})
    endif()
  endforeach()
endforeach()

set(failures "")
foreach(name IN LISTS names)
  execute_process(COMMAND ${NM} --undefined-only "${path_${name}}" OUTPUT_VARIABLE undefined ERROR_QUIET)
  string(REGEX MATCHALL "U [^\n]+" lines "${undefined}")
  list(REMOVE_DUPLICATES lines)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^U " "" symbol "${line}")
    if(NOT DEFINED "owner_${symbol}")
      continue()   # the platform's, the system's, or a declared seam no library here defines
    endif()
    set(owner "${owner_${symbol}}")
    list(FIND SEAMS "${owner}" seam)
    if(rank_${owner} GREATER rank_${name} AND seam LESS 0)
      set(shown "${symbol}")
      if(CXXFILT)
        execute_process(COMMAND ${CXXFILT} "${symbol}" OUTPUT_VARIABLE shown OUTPUT_STRIP_TRAILING_WHITESPACE)
      endif()
      list(APPEND failures "${name} -> ${owner}: ${shown}")
    endif()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Libraries taking definitions from a library above them (declare the operation below, "
                      "define it above in a seam linked whole):\n  ${text}\n")
endif()
list(LENGTH names count)
message("${count} libraries: none takes a definition from a library above it but the seams'")
