#!/bin/sh
# Checks with clang's thread-safety analysis that every member marked as guarded by a
# core::runtime::GuardedMutex is touched only with that mutex held. Compiles only, with
# no build folder: run it from the top of the tree, optionally naming the folders to check.
#   tools/thread_safety_check.sh [folder...]
set -eu
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- core/local core/mcp core/scan_review core/voice app/voice core/segmentation \
  app/segmentation
CXX=${CXX_THREAD_SAFETY:-clang++-16}
failed=0
for file in $(find "$@" -name '*.cpp' | sort); do
  # libstdc++ 12 offers <expected> only when the compiler announces C++20 concepts in
  # full; clang 16 implements what it needs but announces the older value. Asio's
  # coroutines are set on as the build sets them for clang.
  if ! "$CXX" -std=c++2b -fsyntax-only -I. -Ibuild/default/generated \
      -isystem /usr/include/openjpeg-2.5 -Wno-macro-redefined -D__cpp_concepts=202002L \
      -DLUMIVANE_VERSION='"0"' -DBOOST_ASIO_HAS_CO_AWAIT=1 -Wthread-safety -Werror=thread-safety "$file"; then
    failed=1
  fi
done
exit $failed
