#!/usr/bin/env bash
# The plug-in modules carry FFTW inside them: none may need an FFTW library at
# run time (a user's machine need not have one), and none may export FFTW's
# symbols (a host that loads its own FFTW would otherwise bind ours, or we its).
# Usage: no_fftw_at_run_time.sh BUNDLE_OR_FILE...
set -euo pipefail
status=0
checked=0
for arg in "$@"; do
  while IFS= read -r -d '' so; do
    checked=$((checked + 1))
    if readelf -d "$so" | grep -i 'NEEDED.*fftw'; then
      echo "FAIL: $so needs an FFTW library at run time"; status=1
    fi
    exported="$(nm -D --defined-only "$so" | grep -c ' fftwf\?_' || true)"
    if [ "$exported" -ne 0 ]; then
      echo "FAIL: $so exports $exported FFTW symbols"; status=1
    fi
    if [ "$(nm "$so" | grep -c ' [tT] fftwf_execute_dft$' || true)" -eq 0 ]; then
      echo "FAIL: $so does not carry FFTW (the framework's FFT would fall back)"; status=1
    fi
  done < <(find "$arg" -name '*.so' -type f -print0)
done
if [ "$checked" -eq 0 ]; then echo "FAIL: no module found in $*"; exit 1; fi
[ "$status" -eq 0 ] && echo "ok: $checked module(s) carry FFTW and need none at run time"
exit "$status"
