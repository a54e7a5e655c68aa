# Fails when a source includes a header of a layer above its own or of the other
# library. The layers, from the bottom: platform, nivoladb/types,
# nivoladb/streams, nivoladb/storage, nivoladb/components, nivoladb/sql; zembra
# builds on platform only. The storage shares the key constraints of indexes
# with the components through nivoladb/types/NVLMainDefs.h, which therefore may
# include nothing but the core types and the platform.
#   cmake -DROOT=<repository> -P cmake/CheckIncludes.cmake
if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()

# Pairs of (files, include paths they must not name), the paths as a regular
# expression matched right after the opening quote or angle bracket.
set(_rules
  "platform/*" "(nivoladb|zembra)/"
  "zembra/*" "nivoladb/"
  "nivoladb/*" "zembra/"
  "nivoladb/types/*" "nivoladb/(storage|components|sql)/"
  "nivoladb/streams/*" "nivoladb/(storage|components|sql)/"
  "nivoladb/storage/*" "nivoladb/(components|sql)/"
  "nivoladb/components/*" "nivoladb/sql/"
  "nivoladb/types/NVLMainDefs.h" "nivoladb/(streams|storage|components|sql)/|zembra/")

set(_found "")
list(LENGTH _rules _count)
math(EXPR _last "${_count} - 1")
foreach(_i RANGE 0 ${_last} 2)
  math(EXPR _j "${_i} + 1")
  list(GET _rules ${_i} _glob)
  list(GET _rules ${_j} _forbidden)
  if(_glob MATCHES "\\*$")
    file(GLOB_RECURSE _files "${ROOT}/${_glob}.h" "${ROOT}/${_glob}.cpp")
  else()
    set(_files "${ROOT}/${_glob}")
  endif()
  foreach(_file ${_files})
    if(NOT EXISTS "${_file}")
      continue()
    endif()
    file(STRINGS "${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](${_forbidden})")
    foreach(_line ${_lines})
      file(RELATIVE_PATH _rel "${ROOT}" "${_file}")
      string(APPEND _found "  ${_rel}: ${_line}\n")
    endforeach()
  endforeach()
endforeach()

if(_found)
  message(FATAL_ERROR "Includes that run upwards or across the libraries:\n${_found}")
endif()
message(STATUS "Includes run downwards only")
