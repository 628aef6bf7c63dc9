# Exports examples/assembly.json with the host program of a POSIX build and
# with that of a Windows build, and compares the two scenes byte for byte,
# the build time in the "#print" banner aside.
#
#   cmake -DPOSIX_BUILD=<folder> -DWINDOWS_BUILD=<folder> [-DEMULATOR=<wine runner>]
#         -DWORK=<scratch folder> -P examples/compare_scenes.cmake
#
# Without POSIX_BUILD there is nothing to compare with: the script says so
# (ctest counts the test as skipped) and ends.
cmake_minimum_required(VERSION 3.24)
get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

if(NOT POSIX_BUILD)
  message("no POSIX build folder given (ORV_POSIX_BUILD_DIR): nothing to compare with")
  return()
endif()
foreach(var WINDOWS_BUILD WORK)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

# export(<name> <host program> <plug-in library> <text folder> [<runner>...])
# runs the host on the example in WORK/<name> and sets <name>_scene to the
# scene's bytes as hex digits.
function(export name host plugin text)
  foreach(file IN ITEMS "${host}" "${plugin}")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "${file} is missing: build creo_host and brelvin_plugin there first")
    endif()
  endforeach()
  set(dir "${WORK}/${name}")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  execute_process(
    COMMAND ${ARGN} "${host}" --text-dir "${text}" "${plugin}" "${root}/examples/assembly.json"
    WORKING_DIRECTORY "${dir}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
    TIMEOUT 120)
  if(NOT status EQUAL 0 OR NOT EXISTS "${dir}/cart.brv")
    message(FATAL_ERROR "the ${name} export failed (${status}):\n${out}\n${err}")
  endif()
  file(READ "${dir}/cart.brv" bytes HEX)
  # The banner's build time: the 24 characters after "(built " in the first
  # "#print" line.
  string(HEX "#print \"Brelvin SceneApi oo " banner)
  string(HEX "(built " built)
  string(FIND "${bytes}" "${banner}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the ${name} scene has no banner")
  endif()
  string(SUBSTRING "${bytes}" ${at} -1 rest)
  string(FIND "${rest}" "${built}" stamp)
  if(stamp LESS 0)
    message(FATAL_ERROR "the ${name} scene's banner has no build time")
  endif()
  math(EXPR head "${at} + ${stamp}")
  string(LENGTH "${built}" length)
  math(EXPR tail "${head} + ${length} + 48")
  string(SUBSTRING "${bytes}" 0 ${head} before)
  string(SUBSTRING "${bytes}" ${tail} -1 after)
  string(LENGTH "${bytes}" size)
  math(EXPR size "${size} / 2")
  message("${name}: ${size} bytes")
  set(${name}_scene "${before}${after}" PARENT_SCOPE)
endfunction()

export(posix "${POSIX_BUILD}/toolkit/host/creo_host" "${POSIX_BUILD}/plugin/libbrelvin_plugin.so"
       "${POSIX_BUILD}/plugin/text")
export(windows "${WINDOWS_BUILD}/toolkit/host/creo_host.exe"
       "${WINDOWS_BUILD}/plugin/libbrelvin_plugin.dll" "${WINDOWS_BUILD}/plugin/text" ${EMULATOR})

if(NOT posix_scene STREQUAL windows_scene)
  string(LENGTH "${posix_scene}" n)
  set(i 0)
  while(i LESS n)
    string(SUBSTRING "${posix_scene}" ${i} 2 a)
    string(SUBSTRING "${windows_scene}" ${i} 2 b)
    if(NOT a STREQUAL b)
      break()
    endif()
    math(EXPR i "${i} + 2")
  endwhile()
  math(EXPR i "${i} / 2")
  message(FATAL_ERROR "the scenes differ (banner's build time aside) at byte ${i} of "
                      "${WORK}/posix/cart.brv and ${WORK}/windows/cart.brv")
endif()
message("the scenes are the same bytes")
