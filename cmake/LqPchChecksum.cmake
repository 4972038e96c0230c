# ccache cannot reuse a precompiled header's objects across build folders:
# the .gch carries the folder's own paths, so a fresh clone (as CI makes)
# missed the cache for every file of the library. Our precompiled header
# pulls in system headers only (Qt, OpenCV), so a checksum of their
# preprocessed text stands for it. With pch_external_checksum on (scripts/build
# and scripts/fuzz set it), ccache hashes "<pch>.gch.sum" / "<pch>.pch.sum"
# instead of the header's binary image.
#
# The checksum is taken when the build is configured: a system upgrade of Qt
# or OpenCV wants a fresh configure (CI always makes one).
function(lq_write_pch_checksum target)
  get_target_property(headers ${target} PRECOMPILE_HEADERS)
  set(dirs ${OpenCV_INCLUDE_DIRS})
  foreach(module Core Gui Qml Quick)
    list(APPEND dirs ${Qt5${module}_INCLUDE_DIRS})
  endforeach()
  set(source "")
  foreach(header ${headers})
    string(APPEND source "#include ${header}\n")
  endforeach()
  set(work "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir")
  file(MAKE_DIRECTORY "${work}")
  file(WRITE "${work}/lq_pch_probe.hxx" "${source}")
  set(args -std=gnu++17 -fPIC -x c++-header -E -P)
  foreach(dir ${dirs})
    list(APPEND args -isystem "${dir}")
  endforeach()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${args} "${work}/lq_pch_probe.hxx"
    OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    # Without a checksum ccache hashes the header itself: slower, still right.
    file(REMOVE "${work}/cmake_pch.hxx.gch.sum" "${work}/cmake_pch.hxx.pch.sum")
    return()
  endif()
  string(SHA256 sum "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}\n${text}")
  file(WRITE "${work}/cmake_pch.hxx.gch.sum" "${sum}\n")
  file(WRITE "${work}/cmake_pch.hxx.pch.sum" "${sum}\n")
endfunction()
