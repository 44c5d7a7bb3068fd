# What the project asks of every target alike, and the layer check.
#
# Each folder's CMakeLists.txt says what its targets are made of (their
# sources, by name) and what they link. qovik_apply_settings adds, per target,
# what all of them share:
# - headers are named from the top of the tree ("link/bridge.h"), so the
#   source root is every target's include directory;
# - the warning set, and -Werror under QOVIK_WERROR;
# - the sanitizers under QOVIK_SANITIZE.
# The top-level CMakeLists.txt applies it once, after the last target is
# made, to every target the project defines, so that no new target misses it.

set(QOVIK_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror=switch)
set(QOVIK_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

# Folders whose code is not yet clean under the warning set: their sources get
# the warnings, but -Werror spares them. A folder goes on it only for the time
# its cleaning takes.
set(QOVIK_WERROR_PENDING)

# Libraries whose declared dependencies are not yet their real ones: the
# layer check leaves them out. Kept empty, like the list above.
set(QOVIK_LAYERS_PENDING)

# The layer check links shared objects from the libraries' own objects.
if(QOVIK_CHECK_LAYERS)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()

# -Wno-error on the sources of `target` that lie in a folder of QOVIK_WERROR_PENDING.
function(qovik_spare_pending_sources target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
    foreach(folder IN LISTS QOVIK_WERROR_PENDING)
      if(relative MATCHES "^${folder}/")
        set_property(SOURCE ${path} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -Wno-error -Werror=switch)
      endif()
    endforeach()
  endforeach()
endfunction()

function(qovik_target_settings target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${QOVIK_WARNING_FLAGS})
  if(QOVIK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    qovik_spare_pending_sources(${target})
  endif()
  # A target with QOVIK_NO_SANITIZE (a library preloaded into other programs) goes without.
  get_target_property(no_sanitize ${target} QOVIK_NO_SANITIZE)
  if(QOVIK_SANITIZE AND NOT no_sanitize)
    target_compile_options(${target} PRIVATE ${QOVIK_SANITIZE_FLAGS})
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# Every target that compiles code, in `dir` and the folders below it.
function(qovik_apply_settings dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      qovik_target_settings(${target})
    endif()
  endforeach()
  get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    qovik_apply_settings(${folder})
  endforeach()
endfunction()

# qovik_check_layers(LIBRARIES library... PLATFORM implementation)
#
# For each library, a shared object <library>_alone made of all its objects
# and linked with -Wl,--no-undefined against the <dependency>_alone of each
# project library it declares, and nothing else. A symbol taken from a
# library it does not declare stays undefined and fails that link; a cycle of
# declared libraries is a cycle of shared objects, which CMake refuses. A test
# per library (Layers.<library>) then asks the dynamic linker for declared
# libraries the object does not use, so that a dependency that went away
# leaves the list too. The platform interface (qovik_platform,
# platform/platform.h) stands for the implementation an executable is linked
# with; the check links PLATFORM's.
function(qovik_check_layers)
  cmake_parse_arguments(CHECK "" "PLATFORM" "LIBRARIES" ${ARGN})
  set(empty ${CMAKE_BINARY_DIR}/layer_check_empty.cpp)
  file(WRITE ${empty} "// The objects of a shared object of the layer check come from its library.\n")
  foreach(library IN LISTS CHECK_LIBRARIES)
    if(library IN_LIST QOVIK_LAYERS_PENDING)
      continue()
    endif()
    set(alone ${library}_alone)
    get_target_property(type ${library} TYPE)
    if(type STREQUAL "OBJECT_LIBRARY")
      add_library(${alone} SHARED $<TARGET_OBJECTS:${library}>)
    else()
      add_library(${alone} SHARED ${empty})
      target_link_libraries(${alone} PRIVATE -Wl,--whole-archive $<TARGET_FILE:${library}> -Wl,--no-whole-archive)
      add_dependencies(${alone} ${library})
    endif()
    target_link_options(${alone} PRIVATE -Wl,--no-undefined -Wl,--no-as-needed)
    if(QOVIK_TESTS)
      # Only the project's libraries count: the compiler's runtime is always there.
      add_test(NAME Layers.${library}UsesWhatItDeclares
        COMMAND sh -c "ldd -u -r \"$1\" | grep libqovik_ && exit 1; exit 0" layers $<TARGET_FILE:${alone}>)
    endif()
    get_target_property(declared ${library} LINK_LIBRARIES)
    foreach(dependency IN LISTS declared)
      if(dependency STREQUAL "qovik_platform")
        set(dependency ${CHECK_PLATFORM})
      endif()
      if(dependency MATCHES "^qovik_")
        target_link_libraries(${alone} PRIVATE ${dependency}_alone)
      elseif(dependency)
        target_link_libraries(${alone} PRIVATE ${dependency})
      endif()
    endforeach()
  endforeach()
endfunction()
