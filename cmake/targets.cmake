# The kinds of target that the product is made of.

add_library(public_headers INTERFACE)
target_include_directories(public_headers INTERFACE include)

# What `./dev build` builds.
add_custom_target(products)

function(glob_sources out folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.c)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# A static library of everything under `folder`, which uses the libraries that follow.
function(add_folder_library name folder)
  glob_sources(sources ${folder})
  set(scope INTERFACE)
  if(sources)
    set(scope PUBLIC)
    add_library(${name} STATIC ${sources})
    target_compile_options(${name} PRIVATE ${use_precompiled_header})
  else()
    add_library(${name} INTERFACE)
  endif()
  target_include_directories(${name} ${scope} src .)
  target_link_libraries(${name} ${scope} public_headers ${ARGN})
endfunction()

# The library of src/<name>, on top of the layer added before it.
macro(add_layer name)
  add_folder_library(${name} src/${name} ${top_layer} ${ARGN})
  set(top_layer ${name})
  list(APPEND layers ${name})
endmacro()

# A DLL of all of `library`, named after the .def file that lists its exports.
function(add_product_dll name library def_file description)
  file(GLOB found CONFIGURE_DEPENDS ${def_file})
  if(NOT found)
    return()
  endif()
  cmake_path(GET def_file STEM file_name)
  configure_file(cmake/version.rc.in ${file_name}.rc @ONLY)
  add_library(${name} MODULE ${def_file} ${CMAKE_BINARY_DIR}/${file_name}.rc)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${file_name} LINKER_LANGUAGE CXX)
  target_link_libraries(${name} PRIVATE $<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>)
  # A host may load and free the DLL over and over; see src/base/dll_runtime.cpp. The symbol is
  # asked for up front, so that the member of the base library is taken before the runtime's.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(prefix _)  # x86 names C symbols with a leading underscore.
  endif()
  target_link_options(${name} PRIVATE -Wl,--wrap=pthread_once
                      -Wl,--undefined=${prefix}__wrap_pthread_once)
  add_dependencies(products ${name})
endfunction()
