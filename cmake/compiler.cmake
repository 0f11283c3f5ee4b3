# Compiler and linker settings, the compiler cache and the precompiled headers.

set(code_flags
  -O2 -pipe
  -fnon-call-exceptions  # A hardware fault in a task unwinds like a C++ exception.
  -DUNICODE -D_UNICODE -DNOMINMAX -DNO_DSHOW_STRSAFE -D_USE_MATH_DEFINES
  -D_WIN32_WINNT=0x0601 -DWINVER=0x0601)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # Callers built with other compilers keep the stack 4-byte aligned only.
  list(APPEND code_flags -msse2 -mfpmath=sse -mstackrealign)
endif()
if(TRPLAYER_TESTS)
  list(APPEND code_flags -D_GLIBCXX_ASSERTIONS)
else()
  list(APPEND code_flags -DNDEBUG)
endif()
if(TRPLAYER_UBSAN)
  list(APPEND code_flags -fsanitize=undefined -fsanitize-undefined-trap-on-error)
endif()

add_compile_options(${code_flags} $<$<COMPILE_LANGUAGE:CXX>:-std=c++20>
  -Wall -Wextra -Werror
  -Wno-unused-parameter -Wno-missing-field-initializers
  -Wno-cast-function-type  # GetProcAddress.
  -Wno-restrict)           # GCC 12 sees overlaps in std::string that are not there.
add_link_options(-static -Wl,--enable-stdcall-fixup -Wl,--no-insert-timestamp)

set(CMAKE_SHARED_MODULE_PREFIX "")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Paths are hashed relative to the checkout, so that all checkouts share their results.
foreach(language C CXX)
  set(CMAKE_${language}_COMPILER_LAUNCHER env
    CCACHE_DIR=${TRPLAYER_CACHE}/ccache CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
    CCACHE_DEPEND=1 CCACHE_PCH_EXTSUM=1
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ccache)
endforeach()

# Precompiles `header` with the extra flags given, and sets `out` to the options that use it. The
# result lives in the shared cache: CMake's own precompiled headers differ from one checkout to the
# next, and so would every compilation that uses them.
function(precompile_header out header)
  set(command ${CMAKE_CXX_COMPILER} -std=c++20 ${code_flags} ${ARGN} -x c++-header)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  file(READ ${header} text)
  file(TIMESTAMP ${CMAKE_CXX_COMPILER} compiler_date)
  string(SHA1 key "${command} ${compiler_date} ${text}")
  set(copy ${TRPLAYER_CACHE}/pch/${key}/pch.h)
  file(LOCK ${copy}.lock GUARD FUNCTION)
  if(NOT EXISTS ${copy}.gch.sum)
    file(WRITE ${copy} "${text}")
    execute_process(COMMAND ${command} ${copy} -o ${copy}.gch COMMAND_ERROR_IS_FATAL ANY)
    file(WRITE ${copy}.gch.sum ${key})
  endif()
  set(${out} "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${copy}>" PARENT_SCOPE)
endfunction()

precompile_header(use_precompiled_header ${CMAKE_CURRENT_LIST_DIR}/precompiled.h)
