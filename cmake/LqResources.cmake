# The QML views, data files and icons are compiled into the library.
# The .qrc is generated from the folders so that adding a view or an icon
# needs no edit of a central list.
function(lq_generate_qrc out_var)
  set(qrc "${CMAKE_BINARY_DIR}/lq_resources.qrc")
  file(GLOB_RECURSE files CONFIGURE_DEPENDS
    RELATIVE "${PROJECT_SOURCE_DIR}"
    "${PROJECT_SOURCE_DIR}/qml/*"
    "${PROJECT_SOURCE_DIR}/Data/*"
    "${PROJECT_SOURCE_DIR}/images/*")
  list(SORT files)
  set(body "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/\">\n")
  foreach(f ${files})
    string(APPEND body "  <file alias=\"${f}\">${PROJECT_SOURCE_DIR}/${f}</file>\n")
  endforeach()
  string(APPEND body "</qresource>\n</RCC>\n")
  if(EXISTS "${qrc}")
    file(READ "${qrc}" old)
  endif()
  if(NOT "${old}" STREQUAL "${body}")
    file(WRITE "${qrc}" "${body}")
  endif()
  set(${out_var} "${qrc}" PARENT_SCOPE)
endfunction()
