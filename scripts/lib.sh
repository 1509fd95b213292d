# shellcheck shell=bash
# Helpers shared by the scripts in this folder. Source it:
#
#   . "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
#
# with_display COMMAND...   runs COMMAND under a virtual X display (Xvfb,
#                           1280x1024, 24 bits) when there is no display and
#                           xvfb-run is installed; as it is otherwise. COMMAND
#                           must be a program, not a shell function.
# build_lock [BUILD_DIR]    prints the lock file that builds queue on:
#                           $MERROW_BUILD_LOCK, else BUILD_DIR.lock when that
#                           exists, else nothing.
# locked COMMAND...         runs COMMAND (a program or a shell function)
#                           holding the lock file named in $LOCK, waiting for
#                           it; as it is when $LOCK is empty.

with_display() {
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
    xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
  else
    "$@"
  fi
}

build_lock() {
  if [ -n "${MERROW_BUILD_LOCK:-}" ]; then
    echo "$MERROW_BUILD_LOCK"
  elif [ -n "${1:-}" ] && [ -e "${1%/}.lock" ]; then
    echo "${1%/}.lock"
  fi
}

locked() {
  if [ -z "${LOCK:-}" ]; then
    "$@"
    return
  fi
  # The lock is held on a descriptor of a subshell, so that COMMAND may be a
  # function; the programs it starts inherit the descriptor, as under flock(1),
  # which also makes the file when it is missing.
  [ -e "$LOCK" ] || : >>"$LOCK" || return
  (
    flock 9 || exit
    "$@"
  ) 9<"$LOCK"
}
