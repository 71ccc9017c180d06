#!/bin/sh
# An X display for the Windows window tests under wine (the Windows build's
# Qt has no offscreen platform; its windows platform draws through wine's X11
# driver): a ctest fixture starts Xvfb on a display number Xvfb picks itself
# and ends it after the last test.
#
#   xvfb_fixture.sh start STATE [CMD..]  starts Xvfb, then runs CMD on it
#                                    until it succeeds (e.g. to bring up
#                                    wine's desktop there; 60 failures fail
#                                    the start), and
#                                    writes ":N PID" to STATE
#   xvfb_fixture.sh stop STATE       ends it
#   xvfb_fixture.sh run STATE LOG CMD..  runs CMD with DISPLAY set to STATE's
#                                    display and gives its output, then LOG,
#                                    and its exit status
set -eu
action=$1 state=$2
shift 2
case $action in
  start)
    rm -f "$state"
    fifo=$(mktemp -u "${TMPDIR:-/tmp}/qvr-xvfb.XXXXXX")
    mkfifo "$fifo"
    setsid /usr/bin/Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" </dev/null >/dev/null 2>&1 &
    pid=$!
    # Xvfb writes the display number once it accepts connections.
    read -r number <"$fifo" || number=""
    rm -f "$fifo"
    if [ -z "$number" ]; then
      echo "xvfb_fixture: Xvfb did not start (package xvfb)" >&2
      kill "$pid" 2>/dev/null || true
      exit 1
    fi
    if [ $# -gt 0 ]; then
      tries=0
      until DISPLAY=":$number" "$@" </dev/null >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ $tries -ge 60 ]; then
          echo "xvfb_fixture: $* failed on the display $tries times" >&2
          kill "$pid" 2>/dev/null || true
          exit 1
        fi
        sleep 1
      done
    fi
    echo ":$number $pid" >"$state"
    ;;
  stop)
    [ -f "$state" ] || exit 0
    read -r display pid <"$state"
    kill "$pid" 2>/dev/null || true
    rm -f "$state"
    ;;
  run)
    # run STATE LOG CMD..: LOG is a file the command writes its report to
    # (Qt Test's -o; its stdout does not come through wine), shown after it.
    log=$1
    shift
    read -r display pid <"$state"
    DISPLAY=$display
    export DISPLAY
    # The command's output goes through a file: the first window on the
    # display starts wine's desktop process, which outlives the test and
    # keeps the descriptors it was started with; ctest would wait on them.
    out=$(mktemp "${TMPDIR:-/tmp}/qvr-xvfb-run.XXXXXX")
    rm -f "$log"
    status=0
    "$@" </dev/null >"$out" 2>&1 || status=$?
    cat "$out"
    [ -f "$log" ] && cat "$log"
    rm -f "$out"
    exit $status
    ;;
  *)
    echo "usage: xvfb_fixture.sh start|stop STATE [CMD...] | run STATE LOG CMD..." >&2
    exit 2
    ;;
esac
