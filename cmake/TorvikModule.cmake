# Warnings for our own code (never for third-party headers).
add_library(torvik_warnings INTERFACE)
target_compile_options(torvik_warnings INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
# GCC 12 at -O2 and above reports -Wrestrict on plain std::string concatenation inside libstdc++
# (a known false positive fixed in GCC 13); it would break optimised builds with -Werror.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(torvik_warnings INTERFACE -Wno-restrict)
endif()
if(TORVIK_WERROR)
  target_compile_options(torvik_warnings INTERFACE -Werror)
endif()

# Each module exports its own folder only, reached as "<module>/Header.h" through an include
# root of its own in the build tree (<build>/include/<module>/<module> links to the folder). A
# module therefore sees the headers of the modules it links and no others: the layering rules of
# scripts/check-layers.sh hold in the build itself. Sets OUT to that root.
function(torvik_include_root folder out)
  get_filename_component(module ${folder} NAME)
  set(root ${PROJECT_BINARY_DIR}/include/${module})
  set(target "")
  if(IS_SYMLINK ${root}/${module})
    file(READ_SYMLINK ${root}/${module} target)
  endif()
  if(NOT target STREQUAL folder)
    file(MAKE_DIRECTORY ${root})
    file(REMOVE ${root}/${module})
    file(CREATE_LINK ${folder} ${root}/${module} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# torvik_module(NAME [QT] DEPS dep...): a static library torvik_NAME from every .cpp in the
# calling folder except main.cpp. Files added later are picked up at the next build.
function(torvik_module name)
  cmake_parse_arguments(ARG "QT" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${ex}$")
  endforeach()
  torvik_include_root(${CMAKE_CURRENT_SOURCE_DIR} root)
  if(sources)
    add_library(torvik_${name} STATIC ${sources})
    target_include_directories(torvik_${name} PUBLIC ${root})
    target_link_libraries(torvik_${name} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE torvik_warnings)
    if(ARG_QT)
      set_target_properties(torvik_${name} PROPERTIES AUTOMOC ON)
    endif()
  else()
    add_library(torvik_${name} INTERFACE)
    target_include_directories(torvik_${name} INTERFACE ${root})
    target_link_libraries(torvik_${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
endfunction()
