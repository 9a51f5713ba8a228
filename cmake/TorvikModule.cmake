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

# torvik_module(NAME [QT] DEPS dep...): a static library torvik_NAME from every .cpp in the
# calling folder except main.cpp. Files added later are picked up at the next build.
function(torvik_module name)
  cmake_parse_arguments(ARG "QT" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${ex}$")
  endforeach()
  if(sources)
    add_library(torvik_${name} STATIC ${sources})
    target_include_directories(torvik_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(torvik_${name} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE torvik_warnings)
    if(ARG_QT)
      set_target_properties(torvik_${name} PROPERTIES AUTOMOC ON)
    endif()
  else()
    add_library(torvik_${name} INTERFACE)
    target_include_directories(torvik_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(torvik_${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
endfunction()
