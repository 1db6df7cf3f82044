# The layer rule: which folders the code of each folder may include.
#
#   base      -> (nothing)
#   url       -> base
#   config    -> base url
#   platform  -> base url config
#   shell     -> base url config platform
#   window    -> base url config platform shell
#   updater   -> base url config platform   (platform/glib_handles.hpp for the HTTP client's GLib objects)
#   commands  -> base url config platform shell window updater
#   app       -> base url config platform shell window updater commands
#   shell/gtk -> base url config platform shell   (the shell implementation, beside the app)
#   main      -> all of them: app/main.cpp puts the application and a shell together
#
# The compiler enforces it. A layer's code sees the source tree only through a view made for that
# layer at configure time, <build>/layers/<layer>/: links named after its own folder and the folders
# it may include, and nothing else. An include of any other folder, however it is spelt, finds no
# file. The generated zel/ folder (zel_settings) is open to every layer. A quoted include is looked
# up beside the including file before any view, which no view can hide, so includes are written
# from the source root ("window/menu.hpp"), never relative to the file ("../window/menu.hpp").
set(ZEL_LAYER_base "")
set(ZEL_LAYER_url base)
set(ZEL_LAYER_config base url)
set(ZEL_LAYER_platform base url config)
set(ZEL_LAYER_shell base url config platform)
set(ZEL_LAYER_window base url config platform shell)
set(ZEL_LAYER_updater base url config platform)
set(ZEL_LAYER_commands base url config platform shell window updater)
set(ZEL_LAYER_app base url config platform shell window updater commands)
set(ZEL_LAYER_shell/gtk base url config platform shell)
set(ZEL_LAYER_main base url config platform shell window updater commands app shell/gtk)
set(ZEL_LAYERS base url config platform shell window updater commands app shell/gtk main)

# Code outside the layers (unit tests, fuzz targets, benchmarks) sees the whole tree.
add_library(zel_whole_tree INTERFACE)
target_include_directories(zel_whole_tree INTERFACE ${CMAKE_SOURCE_DIR})

# <link> -> <original>, replacing whatever <link> was.
function(_zel_link original link)
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} current)
    if(current STREQUAL original)
      return()
    endif()
    file(REMOVE ${link})
  elseif(IS_DIRECTORY ${link})
    file(REMOVE_RECURSE ${link})
  endif()
  file(CREATE_LINK ${original} ${link} SYMBOLIC)
endfunction()

# Removes the entries of <dir> not named in the remaining arguments. A link is removed as a link,
# never followed.
function(_zel_prune dir)
  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  foreach(entry ${entries})
    if(entry IN_LIST ARGN)
      continue()
    endif()
    if(IS_SYMLINK ${dir}/${entry})
      file(REMOVE ${dir}/${entry})
    else()
      file(REMOVE_RECURSE ${dir}/${entry})
    endif()
  endforeach()
endfunction()

# Makes (or brings up to date) the view of <layer> and sets <out> to its folder.
function(_zel_view layer out)
  string(REPLACE "/" "-" name ${layer})
  set(view ${CMAKE_BINARY_DIR}/layers/${name})
  set(${out} ${view} PARENT_SCOPE)
  get_property(made GLOBAL PROPERTY ZEL_VIEW_MADE_${name})
  if(made)
    return()
  endif()
  set_property(GLOBAL PROPERTY ZEL_VIEW_MADE_${name} TRUE)

  set(visible ${ZEL_LAYER_${layer}})
  if(NOT layer STREQUAL "main")
    list(APPEND visible ${layer})
  endif()
  file(MAKE_DIRECTORY ${view})
  set(tops "")
  foreach(folder ${visible})
    if(folder MATCHES "/")
      continue()  # inside its parent's entry
    endif()
    list(APPEND tops ${folder})
    # A layer nested in this folder that the view may not see (shell/gtk in the shell's view): the
    # folder is mirrored entry by entry without it. New files there appear with the next configure,
    # which the glob asks for.
    set(hidden "")
    foreach(other ${ZEL_LAYERS})
      if(other MATCHES "^${folder}/" AND NOT other IN_LIST visible)
        list(APPEND hidden ${other})
      endif()
    endforeach()
    if(NOT hidden)
      _zel_link(${CMAKE_SOURCE_DIR}/${folder} ${view}/${folder})
      continue()
    endif()
    if(IS_SYMLINK ${view}/${folder})
      file(REMOVE ${view}/${folder})
    endif()
    file(MAKE_DIRECTORY ${view}/${folder})
    file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/${folder}
         ${CMAKE_SOURCE_DIR}/${folder}/*)
    set(shown "")
    foreach(entry ${entries})
      if(NOT "${folder}/${entry}" IN_LIST hidden)
        list(APPEND shown ${entry})
        _zel_link(${CMAKE_SOURCE_DIR}/${folder}/${entry} ${view}/${folder}/${entry})
      endif()
    endforeach()
    _zel_prune(${view}/${folder} ${shown})
  endforeach()
  _zel_prune(${view} ${tops})
endfunction()

# zel_layer(<target> <layer> [HEADERS]): <target> is code of <layer> and compiles against that
# layer's view only (PRIVATE: the layers above include the same headers through views of their own).
# With HEADERS, <target> also compiles every header of the layer's folder, so that a header no
# source file of its own layer includes is held to the rule too.
function(zel_layer target layer)
  cmake_parse_arguments(ARG "HEADERS" "" "" ${ARGN})
  if(NOT layer IN_LIST ZEL_LAYERS)
    message(FATAL_ERROR "zel_layer(${target}): no layer ${layer}; the layers: ${ZEL_LAYERS}")
  endif()
  _zel_view(${layer} view)
  target_include_directories(${target} PRIVATE ${view})
  if(ARG_HEADERS)
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${layer}/*.hpp)
    set(text "// Generated: every header of ${layer}/, compiled in the layer's view.\n")
    foreach(header ${headers})
      string(APPEND text "#include \"${header}\"\n")
    endforeach()
    string(REPLACE "/" "-" name ${layer})
    set(source ${CMAKE_BINARY_DIR}/layer_headers/${name}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "${text}" @ONLY)
    target_sources(${target} PRIVATE ${source})
    set_property(TARGET ${target} PROPERTY ZEL_LAYER_HEADER_CHECK ${source})
  endif()
endfunction()

# zel_layer_sources(<target> <out>): the source files of <target> as full paths, without the check
# of its layer's headers, for a program that compiles them again (the fuzz targets).
function(zel_layer_sources target out)
  get_target_property(files ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(check ${target} ZEL_LAYER_HEADER_CHECK)
  set(sources "")
  foreach(file ${files})
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${dir})
    if(NOT file STREQUAL check)
      list(APPEND sources ${file})
    endif()
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
