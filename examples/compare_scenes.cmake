# Exports sessions with the host program of a POSIX build and with that of a
# Windows build, and compares every scene the two wrote byte for byte, the
# build time in the "#print" banner aside.
#
#   cmake -DPOSIX_BUILD=<folder> -DWINDOWS_BUILD=<folder> [-DEMULATOR=<wine runner>]
#         -DWORK=<scratch folder> [-DTABLE=ON [-DCOUNT=<sessions>]]
#         -P examples/compare_scenes.cmake
#
# Without TABLE the session is examples/assembly.json; with it, the table of
# sessions that the POSIX build's examples/session_table writes (parts with
# every kind of shape, assemblies, odd sizes, angles and placements, several
# settings each; COUNT of them, the generator's number by default).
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

set(posix_host "${POSIX_BUILD}/toolkit/host/creo_host")
set(posix_plugin "${POSIX_BUILD}/plugin/libbrelvin_plugin.so")
set(windows_host "${WINDOWS_BUILD}/toolkit/host/creo_host.exe")
set(windows_plugin "${WINDOWS_BUILD}/plugin/libbrelvin_plugin.dll")
foreach(file IN ITEMS "${posix_host}" "${posix_plugin}" "${windows_host}" "${windows_plugin}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} is missing: build creo_host and brelvin_plugin there first")
  endif()
endforeach()

# export(<dir> <session> <host program> <plug-in library> <text folder> [<runner>...])
# runs the host on the session in a fresh folder <dir>, where the scenes land.
function(export dir session host plugin text)
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  execute_process(
    COMMAND ${ARGN} "${host}" --text-dir "${text}" "${plugin}" "${session}"
    WORKING_DIRECTORY "${dir}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
    TIMEOUT 120)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the export of ${session} in ${dir} failed (${status}):\n${out}\n${err}")
  endif()
endfunction()

# scene_bytes(<file> <variable>) sets <variable> to the scene's bytes as hex
# digits, without the banner's build time: the 24 characters after
# "(built " in the first "#print" line.
function(scene_bytes file variable)
  file(READ "${file}" bytes HEX)
  string(HEX "#print \"Brelvin SceneApi oo " banner)
  string(HEX "(built " built)
  string(FIND "${bytes}" "${banner}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${file} has no banner")
  endif()
  string(SUBSTRING "${bytes}" ${at} -1 rest)
  string(FIND "${rest}" "${built}" stamp)
  if(stamp LESS 0)
    message(FATAL_ERROR "the banner of ${file} has no build time")
  endif()
  math(EXPR head "${at} + ${stamp}")
  string(LENGTH "${built}" length)
  math(EXPR tail "${head} + ${length} + 48")
  string(SUBSTRING "${bytes}" 0 ${head} before)
  string(SUBSTRING "${bytes}" ${tail} -1 after)
  set(${variable} "${before}${after}" PARENT_SCOPE)
endfunction()

# first_difference(<a> <b> <variable>): the offset of the first byte in which
# two different hex texts differ (a bisection: the texts may be megabytes).
function(first_difference a b variable)
  string(LENGTH "${a}" na)
  string(LENGTH "${b}" nb)
  set(low 0)
  if(na LESS nb)
    math(EXPR high "${na} / 2 + 1")
  else()
    math(EXPR high "${nb} / 2 + 1")
  endif()
  # The first <low> bytes agree; the first <high> do not.
  math(EXPR gap "${high} - ${low}")
  while(gap GREATER 1)
    math(EXPR middle "(${low} + ${high}) / 2")
    math(EXPR digits "${middle} * 2")
    string(SUBSTRING "${a}" 0 ${digits} pa)
    string(SUBSTRING "${b}" 0 ${digits} pb)
    if(pa STREQUAL pb)
      set(low ${middle})
    else()
      set(high ${middle})
    endif()
    math(EXPR gap "${high} - ${low}")
  endwhile()
  set(${variable} ${low} PARENT_SCOPE)
endfunction()

# compare(<posix dir> <windows dir> <label>) compares the scenes (*.brv) the
# two exports wrote; the differences found are added to the list "differ".
function(compare posix windows label)
  file(GLOB posix_scenes RELATIVE "${posix}" "${posix}/*.brv")
  file(GLOB windows_scenes RELATIVE "${windows}" "${windows}/*.brv")
  if(NOT posix_scenes)
    message(FATAL_ERROR "${label}: the POSIX export wrote no scene in ${posix}")
  endif()
  if(NOT posix_scenes STREQUAL windows_scenes)
    message(FATAL_ERROR "${label}: the builds wrote other scenes: ${posix_scenes} against "
                        "${windows_scenes}")
  endif()
  foreach(scene IN LISTS posix_scenes)
    scene_bytes("${posix}/${scene}" p)
    scene_bytes("${windows}/${scene}" w)
    file(SIZE "${posix}/${scene}" size)
    if(p STREQUAL w)
      message("${label} ${scene}: ${size} bytes, the same")
    else()
      first_difference("${p}" "${w}" at)
      message("${label} ${scene}: the scenes differ (banner's build time aside) at byte ${at} "
              "of ${posix}/${scene} and ${windows}/${scene}")
      list(APPEND differ "${label} ${scene}")
    endif()
  endforeach()
  set(differ "${differ}" PARENT_SCOPE)
endfunction()

set(differ "")
if(TABLE)
  set(generator "${POSIX_BUILD}/examples/session_table")
  if(NOT EXISTS "${generator}")
    message(FATAL_ERROR "${generator} is missing: build session_table there first")
  endif()
  set(sessions "${WORK}/sessions")
  file(REMOVE_RECURSE "${sessions}")
  file(MAKE_DIRECTORY "${sessions}")
  execute_process(COMMAND "${generator}" "${sessions}" ${COUNT} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${generator} failed (${status})")
  endif()
  file(GLOB table RELATIVE "${sessions}" "${sessions}/*.json")
  if(NOT table)
    message(FATAL_ERROR "${generator} wrote no session into ${sessions}")
  endif()
  list(SORT table)
else()
  set(sessions "${root}/examples")
  set(table assembly.json)
endif()

foreach(session IN LISTS table)
  string(REGEX REPLACE "\\.json$" "" name "${session}")
  export("${WORK}/${name}/posix" "${sessions}/${session}" "${posix_host}" "${posix_plugin}"
         "${POSIX_BUILD}/plugin/text")
  export("${WORK}/${name}/windows" "${sessions}/${session}" "${windows_host}" "${windows_plugin}"
         "${WINDOWS_BUILD}/plugin/text" ${EMULATOR})
  compare("${WORK}/${name}/posix" "${WORK}/${name}/windows" "${name}")
endforeach()

if(differ)
  list(LENGTH differ n)
  list(JOIN differ ", " which)
  message(FATAL_ERROR "${n} scenes differ: ${which}")
endif()
message("the scenes are the same bytes")
