# Sourced by the demo tests: waiting for a command, and taking the demo port.
# Each caller defines fail().

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$1; shift
  for _ in $(seq $((limit * 10))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# The demo port is one per machine for the Windows demo builds (they are made for
# 47443), and other checkouts run these tests beside this one: one run at a time
# holds the port, and the others wait their turn (the lock, descriptor 9, ends with
# the run). A run that takes no lock (an older checkout) is waited for too.
take_demo_port() { # PORT
  exec 9>"/tmp/wlk-demo-port-$1.lock"
  flock -w 240 9 || fail "port $1 stayed taken by another run of the demo for four minutes"
  wait_for 120 port_free "$1" || fail "port $1 stayed taken for two minutes"
}
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
