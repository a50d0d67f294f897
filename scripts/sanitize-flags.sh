# Compiler settings of the sanitizer build that the tests and the fuzzer share (sourced).
# clang 14 with libstdc++: Asio does not detect coroutines there, so they are switched on; the
# "function" check of UBSan cannot be emitted for coroutine frames (an assembler error), so that
# one check is left out. -O0 keeps the build short; the fuzzer's coverage comes from
# -fsanitize=fuzzer-no-link on every library.
sanitize_flags="-O0 -gline-tables-only -fno-omit-frame-pointer -fsanitize=address,undefined \
-fno-sanitize=function -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link \
-DASIO_HAS_CO_AWAIT=1 -DASIO_HAS_STD_COROUTINE=1"
configure_sanitized() {
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_UNITY_BUILD=ON -DSONOVEL_FUZZ=ON -DSONOVEL_TESTS=ON -DSONOVEL_BENCH=OFF \
    -DCMAKE_C_FLAGS="$sanitize_flags" -DCMAKE_CXX_FLAGS="$sanitize_flags" >/dev/null
}
