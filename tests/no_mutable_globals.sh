#!/bin/sh
# Lists every writable object at namespace scope (or function-local static) in the given
# static libraries: objects in .data, .bss and their thread-local forms. Constant tables
# that hold addresses live in .data.rel.ro and are not listed, nor are the objects that
# sanitizers and coverage add (named with two underscores). Fails when any is found.
found=$(objdump -t "$@" | awk '$3 == "O" && $4 ~ /^\.(data|bss|tdata|tbss)(\.|$)/ &&
    $4 !~ /^\.data\.rel\.ro/ && $4 !~ /DW\.ref\./ && $NF !~ /^__/ {print $4, $NF}')
if [ -n "$found" ]; then
  echo "writable objects at namespace scope:"
  echo "$found"
  exit 1
fi
