#!/bin/sh
# Compiler launcher of the kernel files: runs the compiler named first in
# place of the one CMake passes next, with CMake's arguments.
cxx=$1
shift 2
exec "$cxx" "$@"
