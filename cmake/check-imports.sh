#!/bin/sh
# Usage: check-imports.sh OBJDUMP FILE. Fails when FILE imports a mingw runtime DLL.
objdump=$1; file=$2
bad=$("$objdump" -p "$file" | grep -iE 'DLL Name: *(libstdc\+\+|libgcc|libwinpthread)' || true)
if [ -n "$bad" ]; then
  echo "$file imports mingw runtime DLLs (link it -static):" >&2
  echo "$bad" >&2
  exit 1
fi
