# Precompiled headers of the libraries nearly every unit of the build parses: Asio and the JSON
# library, and GoogleTest for the tests. With SONOVEL_PCH on (the presets that build with clang
# and a unity build turn it on) each set is compiled once per build by a target of its own, and the
# agent's libraries, agents and tests reuse it: sonovel_precompiled_headers(<target>...) reuses
# sonovel_pch's, sonovel_precompiled_headers(TESTS <target>...) sonovel_pch_tests'. Off, those calls
# do nothing: the build that compiles one file at a time must see a header that does not include
# what it uses fail, which a precompiled header would include for it.
#
# clang only: gcc 12 at -O3 reports -Warray-bounds inside libstdc++'s std::string through such a
# header (which it does not without one), and its header of these is some 130 MB.
#
# A reused header is compiled with the flags of the target that holds it, so every target reusing it
# must have the same language flags: the whole build's options (sanitizers, optimisation) are set
# before any target exists, and sonovel_base holds the rest. The headers are named by <...>, so
# that no path of the checkout is written into the generated header.

cmake_dependent_option(SONOVEL_PCH "Precompile Asio, the JSON library and GoogleTest once for the whole build"
                       OFF "CMAKE_CXX_COMPILER_ID MATCHES Clang" OFF)
if(SONOVEL_PCH AND NOT CMAKE_UNITY_BUILD)
  message(STATUS "SONOVEL_PCH is on without a unity build: a file that does not include what it "
                 "uses may still compile.")
endif()

# The parts of Asio the code uses, and the JSON library.
set(SONOVEL_PCH_HEADERS
    <asio/any_io_executor.hpp> <asio/associated_cancellation_slot.hpp> <asio/async_result.hpp>
    <asio/awaitable.hpp> <asio/bind_cancellation_slot.hpp> <asio/cancellation_signal.hpp>
    <asio/cancellation_type.hpp> <asio/co_spawn.hpp> <asio/detached.hpp> <asio/error.hpp>
    <asio/executor_work_guard.hpp> <asio/io_context.hpp> <asio/post.hpp>
    <asio/posix/stream_descriptor.hpp> <asio/redirect_error.hpp> <asio/steady_timer.hpp>
    <asio/this_coro.hpp> <asio/use_awaitable.hpp>
    <nlohmann/json.hpp>)

# sonovel_pch_target(<name> LIBS <libraries...> [HEADERS <headers...>]): the target that compiles
# the headers above and <headers...>, with the flags of a target linking <libraries...>, from an
# empty source of its own.
function(sonovel_pch_target name)
  if(NOT SONOVEL_PCH)
    return()
  endif()
  cmake_parse_arguments(P "" "" "LIBS;HEADERS" ${ARGN})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Holds the precompiled headers the build's targets reuse.\n")
  endif()
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  target_precompile_headers(${name} PRIVATE ${SONOVEL_PCH_HEADERS} ${P_HEADERS})
endfunction()

function(sonovel_precompiled_headers)
  if(NOT SONOVEL_PCH)
    return()
  endif()
  cmake_parse_arguments(P "TESTS" "" "" ${ARGN})
  set(from sonovel_pch)
  if(P_TESTS)
    set(from sonovel_pch_tests)
  endif()
  foreach(target ${P_UNPARSED_ARGUMENTS})
    target_precompile_headers(${target} REUSE_FROM ${from})
  endforeach()
endfunction()
