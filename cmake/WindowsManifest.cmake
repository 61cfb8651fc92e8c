# Every Windows executable of the project carries the application manifest
# cmake/windows_app.manifest: long paths (where the system allows them), the
# supported Windows versions, and no elevation.
function(_qel_executables_in dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _qel_executables_in(${subdir} sub_found)
    list(APPEND found ${sub_found})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Call once, after every target is defined.
function(qel_embed_windows_manifest)
  if(NOT WIN32)
    return()
  endif()
  # An object library of its own, so that the resource compiler never sees
  # the C++ options of the executables.
  add_library(qel_windows_manifest OBJECT ${PROJECT_SOURCE_DIR}/cmake/windows_app_manifest.rc)
  target_include_directories(qel_windows_manifest PRIVATE ${PROJECT_SOURCE_DIR}/cmake)
  _qel_executables_in(${PROJECT_SOURCE_DIR} executables)
  foreach(target IN LISTS executables)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:qel_windows_manifest>)
  endforeach()
endfunction()
