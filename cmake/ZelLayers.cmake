# The layer rule: which folders the code of each folder may include. Run as a script (-P) this file
# checks every source file against it and fails, naming the file and the include, on a breach.
#
#   base      -> (nothing)
#   url       -> base
#   config    -> base url
#   platform  -> base url config
#   shell     -> base url config platform
#   window    -> base url config platform shell
#   updater   -> base url config
#   commands  -> base url config platform shell window updater
#   app       -> base url config platform shell window updater commands
#   shell/gtk -> base url config platform shell   (the shell implementation, beside the app)
# app/main.cpp puts the application and a shell together and may include both.
cmake_policy(VERSION 3.25)
set(ZEL_LAYER_base "")
set(ZEL_LAYER_url base)
set(ZEL_LAYER_config base url)
set(ZEL_LAYER_platform base url config)
set(ZEL_LAYER_shell base url config platform)
set(ZEL_LAYER_window base url config platform shell)
set(ZEL_LAYER_updater base url config)
set(ZEL_LAYER_commands base url config platform shell window updater)
set(ZEL_LAYER_app base url config platform shell window updater commands)
set(ZEL_LAYER_shell/gtk base url config platform shell)
set(ZEL_LAYERS base url config platform shell window updater commands app shell/gtk)

if(CMAKE_SCRIPT_MODE_FILE)
  set(breaches "")
  foreach(layer ${ZEL_LAYERS})
    file(GLOB files ${SOURCE_DIR}/${layer}/*.cpp ${SOURCE_DIR}/${layer}/*.hpp ${SOURCE_DIR}/${layer}/*.in)
    foreach(file ${files})
      if(file STREQUAL "${SOURCE_DIR}/app/main.cpp")
        continue()
      endif()
      file(STRINGS ${file} includes REGEX "^#include \"[a-z_/]+\\.hpp\"")
      foreach(line ${includes})
        string(REGEX REPLACE "^#include \"(.*)/[a-z_]+\\.hpp\".*" "\\1" folder "${line}")
        # zel/ holds the generated build settings, open to every layer.
        if(folder STREQUAL layer OR folder STREQUAL "zel" OR folder IN_LIST ZEL_LAYER_${layer})
          continue()
        endif()
        file(RELATIVE_PATH rel ${SOURCE_DIR} ${file})
        list(JOIN ZEL_LAYER_${layer} ", " allowed)
        list(APPEND breaches "${rel}: ${line} (${layer} may include: ${allowed})")
      endforeach()
    endforeach()
  endforeach()
  if(breaches)
    list(JOIN breaches "\n  " text)
    message(FATAL_ERROR "A folder includes a layer above it:\n  ${text}")
  endif()
  file(TOUCH ${STAMP})
  return()
endif()

# zel_check_layers(<targets>...): the check runs before any of the targets compiles, and again
# whenever a source file of a layer changes.
function(zel_check_layers)
  set(sources "")
  foreach(layer ${ZEL_LAYERS})
    file(GLOB files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${layer}/*.cpp ${CMAKE_SOURCE_DIR}/${layer}/*.hpp)
    list(APPEND sources ${files})
  endforeach()
  set(stamp ${CMAKE_BINARY_DIR}/layers.checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DSTAMP=${stamp} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${sources} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Checking the layers' includes"
    VERBATIM)
  add_custom_target(zel_layers DEPENDS ${stamp})
  foreach(target ${ARGN})
    add_dependencies(${target} zel_layers)
  endforeach()
endfunction()
