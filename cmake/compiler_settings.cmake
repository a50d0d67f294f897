# Compiler settings of the whole build: sanitizers, the fuzzer's coverage and the workarounds
# some compilers need. Included by the top-level CMakeLists.txt before any target exists, so that
# every library, test and tool of one build is instrumented alike.

# Every flag here is for C and C++ (and Objective-C++) only: swiftc refuses them, and CMake lets
# it drive the archives and links that hold Swift.
set(c_family $<COMPILE_LANGUAGE:C,CXX,OBJCXX>)

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # In a unity build gcc takes the included sources for headers and warns about every coroutine
  # frame that holds a type of an anonymous namespace; the warning means nothing there.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()

# clang before 17 with libstdc++ supports C++20 coroutines but does not announce them the way Asio
# looks for them, so Asio would leave out co_await.
cmake_dependent_option(SONOVEL_ASIO_COROUTINES "Tell Asio that this clang has C++20 coroutines" ON
                       "CMAKE_CXX_COMPILER_ID STREQUAL \"Clang\"" OFF)
if(SONOVEL_ASIO_COROUTINES)
  add_compile_definitions($<${c_family}:ASIO_HAS_CO_AWAIT=1> $<${c_family}:ASIO_HAS_STD_COROUTINE=1>)
endif()

if(SONOVEL_SANITIZE)
  add_compile_options($<${c_family}:-fsanitize=${SONOVEL_SANITIZE}>
                      $<${c_family}:-fno-omit-frame-pointer>)
  # Swift has AddressSanitizer and ThreadSanitizer under its own flag (not UndefinedBehaviorSanitizer
  # on Linux). A link that swiftc drives takes that flag, and hands clang's own to the clang that
  # links, for the C++ objects' runtime (UndefinedBehaviorSanitizer's C++ checks among them).
  string(REPLACE "undefined" "" swift_sanitize "${SONOVEL_SANITIZE}")
  string(REGEX REPLACE "^,|,$" "" swift_sanitize "${swift_sanitize}")
  add_compile_options($<$<COMPILE_LANGUAGE:Swift>:-sanitize=${swift_sanitize}>)
  add_link_options($<$<LINK_LANGUAGE:C,CXX,OBJCXX>:-fsanitize=${SONOVEL_SANITIZE}>
                   $<$<LINK_LANGUAGE:Swift>:-sanitize=${swift_sanitize}>
                   "$<$<LINK_LANGUAGE:Swift>:SHELL:-Xclang-linker -fsanitize=${SONOVEL_SANITIZE}>")
  if(CMAKE_Swift_COMPILER AND SONOVEL_SANITIZE MATCHES "undefined")
    # The C++ checks of UndefinedBehaviorSanitizer (vptr) live in a runtime of their own, which
    # the clang that swiftc links with leaves out of a link it does not take for C++.
    # That clang's own: where the toolchain shares its lib/ with the system (Swift installed in
    # /usr, as in the Swift images), lib/clang/ holds the system clang's runtimes too.
    get_filename_component(swift_bin ${CMAKE_Swift_COMPILER} DIRECTORY)
    execute_process(COMMAND ${swift_bin}/clang -print-resource-dir
                    OUTPUT_VARIABLE swift_clang_resources OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
    set(ubsan_cxx ${swift_clang_resources}/lib/linux/libclang_rt.ubsan_standalone_cxx-x86_64.a)
    if(swift_clang_resources AND EXISTS ${ubsan_cxx})
      add_link_options($<$<LINK_LANGUAGE:Swift>:${ubsan_cxx}>)
    endif()
  endif()
  if(SONOVEL_SANITIZE MATCHES "undefined")
    # A finding ends the test that made it.
    add_compile_options($<${c_family}:-fno-sanitize-recover=all>)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      # clang cannot emit the "function" check for coroutine frames (an assembler error).
      add_compile_options($<${c_family}:-fno-sanitize=function>)
    endif()
  endif()
endif()

if(SONOVEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "The request fuzzer needs clang (libFuzzer): configure with the \"asan-ubsan\" preset")
  endif()
  # Coverage from every library the fuzzer reaches; only the fuzzer links libFuzzer's main.
  add_compile_options($<${c_family}:-fsanitize=fuzzer-no-link>)
endif()

# Ninja 1.11 ends a path of a compiler's dependency file at an & or a ', for which the file has no
# escape: in a checkout or build folder whose name holds one, every header would look missing and
# every build after the first would compile everything again. There the compilers run through
# cmake/relative_depfile.sh, which writes the paths in these folders relative to the build folder.
if(CMAKE_GENERATOR MATCHES "Ninja" AND "${PROJECT_SOURCE_DIR}|${PROJECT_BINARY_DIR}" MATCHES "[&']")
  file(RELATIVE_PATH source_from_build ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  string(REGEX REPLACE "(.)/$" "\\1" source_from_build "${source_from_build}")
  if(source_from_build STREQUAL "")
    set(source_from_build .)
  endif()
  file(WRITE ${PROJECT_BINARY_DIR}/CMakeFiles/sonovel_depfile_paths
       "${PROJECT_BINARY_DIR}\n${PROJECT_SOURCE_DIR}\n${source_from_build}\n")
  foreach(language C CXX OBJCXX)
    if(CMAKE_${language}_COMPILER_LOADED)
      set(CMAKE_${language}_COMPILER_LAUNCHER sh ${PROJECT_SOURCE_DIR}/cmake/relative_depfile.sh
          ${CMAKE_${language}_COMPILER_LAUNCHER})
    endif()
  endforeach()
endif()
