# Checks that every #include "..." under SOURCE_DIR points down the layers (or within the file's
# own folder), so a dependency cycle cannot creep in one include at a time.
#   cmake -DSOURCE_DIR=<folder holding os/, base/, ...> -P check_include_direction.cmake
# Prints each offending line and fails when there is one.
#
# The layers, lowest first; a folder may include its own files and those of lower layers only.
# Folders of one layer stay out of each other. Keep in step with the layout table of README.md.
set(_layer_os 0)
set(_layer_transport 1)
set(_layer_base 1)
set(_layer_install 2)
set(_layer_common 3)
set(_layer_crash 4)
set(_layer_launcher 5)
# The two upward includes allowed: "<including folder>/ -> <included folder>/".
set(_allowed_upward
  "common/launcher/ -> launcher/src/cmdline/"
  "base/machine_identity/ -> install/")

if(NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "SOURCE_DIR is not a folder: '${SOURCE_DIR}'")
endif()

function(_top_folder path out)
  string(REGEX MATCH "^[^/]+" top "${path}")
  set(${out} "${top}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE _files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
list(SORT _files)
set(_problems 0)
set(_checked 0)
foreach(_file IN LISTS _files)
  _top_folder("${_file}" _from)
  if(NOT DEFINED _layer_${_from})
    message("${_file}: folder '${_from}' has no layer")
    math(EXPR _problems "${_problems} + 1")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" _included "${_line}")
    math(EXPR _checked "${_checked} + 1")
    _top_folder("${_included}" _to)
    set(_ok FALSE)
    if(_to STREQUAL _from)
      set(_ok TRUE)
    elseif(DEFINED _layer_${_to} AND _layer_${_to} LESS _layer_${_from})
      set(_ok TRUE)
    else()
      foreach(_rule IN LISTS _allowed_upward)
        string(REGEX MATCH "^([^ ]+) -> ([^ ]+)$" _parts "${_rule}")
        string(FIND "${_file}" "${CMAKE_MATCH_1}" _from_at)
        string(FIND "${_included}" "${CMAKE_MATCH_2}" _to_at)
        if(_from_at EQUAL 0 AND _to_at EQUAL 0)
          set(_ok TRUE)
        endif()
      endforeach()
    endif()
    # A system's backend is for itself alone: only files of os/win/ include os/win/ (likewise
    # os/posix/).
    foreach(_backend win posix)
      string(FIND "${_included}" "os/${_backend}/" _to_at)
      string(FIND "${_file}" "os/${_backend}/" _from_at)
      if(_to_at EQUAL 0 AND NOT _from_at EQUAL 0)
        set(_ok FALSE)
      endif()
    endforeach()
    if(NOT _ok)
      message("${_file} includes ${_included}: against the layers")
      math(EXPR _problems "${_problems} + 1")
    endif()
  endforeach()
endforeach()

if(_checked EQUAL 0)
  message(FATAL_ERROR "no #include lines found under ${SOURCE_DIR}")
endif()
if(_problems GREATER 0)
  message(FATAL_ERROR "${_problems} include(s) against the layers")
endif()
message("${_checked} includes of ${SOURCE_DIR} follow the layers")
