#!/bin/sh
# The mesh's test network, made inside a private network namespace (that of
# in_netns.sh) whose own interfaces stay loopback alone: hub namespaces 1..N
# at 10.77.0.1, 10.77.0.2, … (/24), each joined by a veth pair to a wire
# namespace that bridges them. The wire between hub 1 and the others can be
# impaired (delay, jitter, loss, repeats) through vde-wirefilter, and any hub can
# drop a share of what it receives by protocol or port with nftables: this
# kernel has no netem.
#
#   test_net.sh up DIR [HUBS]        HUBS (default 2) hubs on a clean bridge
#   test_net.sh impair DIR DELAY_MS JITTER_MS LOSS_PCT [DUP_PCT]
#                                    hub 1 over vde-wirefilter from the others, each way
#   test_net.sh clean DIR            hub 1 back on the clean bridge
#   test_net.sh drop DIR HUB MATCH PERCENT
#                                    hub HUB drops PERCENT % of what it receives
#                                    that nftables MATCH takes ("meta l4proto udp",
#                                    "tcp dport 20000"); PERCENT 0 takes the rule away, 100 drops all
#   test_net.sh drop-both DIR HUB MATCH PERCENT
#                                    the same for what it receives and what it sends
#   test_net.sh nat DIR [HUBS]       HUBS (default 2) hubs each behind a router of
#                                    its own: hub K at 192.168.K.2 behind router K,
#                                    which masquerades it as 198.51.100.K on the
#                                    wire namespace's bridge (198.51.100.100 there)
#   test_net.sh nat-udp DIR on|off   the routers forward UDP between them, or not
#   test_net.sh hub DIR HUB CMD...   runs CMD in hub HUB's namespace
#   test_net.sh wire DIR CMD...      runs CMD in the wire namespace
#   test_net.sh down DIR             ends every process the network started
#
# DIR holds the namespaces' holder pids and the vde sockets; it must exist.
set -eu

die() {
  echo "test_net.sh: $*" >&2
  exit 1
}

[ $# -ge 2 ] || die "usage: test_net.sh up|impair|clean|drop|drop-both|hub|wire|down DIR …"
cmd=$1
dir=$2
shift 2
[ -d "$dir" ] || die "no such folder: $dir"

holder() { cat "$dir/$1.pid"; }
in_ns() {
  ns=$1
  shift
  nsenter -t "$(holder "$ns")" -n "$@"
}

# Starts a process that holds a new network namespace open.
hold() {
  unshare --net sleep infinity </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/$1.pid"
  # The namespace exists once the child has left ours.
  for _ in $(seq 100); do
    [ "$(readlink /proc/$!/ns/net)" != "$(readlink /proc/self/ns/net)" ] && return 0
    sleep 0.01
  done
  die "namespace $1 did not come up"
}

# The wire namespace with its bridge up.
wire_up() {
  # Nothing made here may reach a real network: refuse anywhere but a
  # namespace with loopback alone.
  if ip -o link show | grep -qv ': lo:'; then
    die "run inside a private network namespace with loopback alone (tests/support/in_netns.sh)"
  fi
  ip link set lo up
  hold wire
  in_ns wire ip link set lo up
  in_ns wire ip link add bridge type bridge
  in_ns wire ip link set bridge up
}

case $cmd in
up)
  hubs=${1:-2}
  wire_up
  for k in $(seq "$hubs"); do
    hold "hub$k"
    ip link add "h$k" type veth peer name eth0
    ip link set eth0 netns "$(holder "hub$k")"
    ip link set "h$k" netns "$(holder wire)"
    in_ns "hub$k" ip link set lo up
    in_ns "hub$k" ip addr add "10.77.0.$k/24" dev eth0
    in_ns "hub$k" ip link set eth0 up
    in_ns wire ip link set "h$k" master bridge
    in_ns wire ip link set "h$k" up
  done
  echo "$hubs" >"$dir/hubs"
  ;;
impair)
  [ $# -ge 3 ] || die "usage: test_net.sh impair DIR DELAY_MS JITTER_MS LOSS_PCT [DUP_PCT]"
  "$0" clean "$dir"
  # Hub 1 on a bridge of its own with one tap, another tap on the bridge of
  # the other hubs; a vde hub on the second tap and the filter between it
  # and the first.
  in_ns wire sh -c '
    set -e
    ip link add side1 type bridge
    ip tuntap add tap1 mode tap
    ip tuntap add tap2 mode tap
    ip link set h1 nomaster
    ip link set h1 master side1
    ip link set tap1 master side1
    ip link set tap2 master bridge
    for link in side1 tap1 tap2; do ip link set "$link" up; done'
  in_ns wire vde_switch --hub --tap tap2 -s "$dir/vde" -d -p "$dir/vde_switch.pid" </dev/null >/dev/null 2>&1
  for _ in $(seq 100); do
    [ -S "$dir/vde/ctl" ] && break
    sleep 0.01
  done
  in_ns wire wirefilter -v "$dir/vde:tap://tap1" -d "$1+$2" -l "$3" -D "${4:-0}" -N \
    --daemon --pidfile "$dir/wirefilter.pid" </dev/null >/dev/null 2>&1
  for _ in $(seq 100); do
    [ -s "$dir/wirefilter.pid" ] && break
    sleep 0.01
  done
  sleep 0.2
  ;;
clean)
  for daemon in wirefilter vde_switch; do
    if [ -s "$dir/$daemon.pid" ]; then
      kill "$(cat "$dir/$daemon.pid")" 2>/dev/null || true
      rm -f "$dir/$daemon.pid"
    fi
  done
  in_ns wire sh -c '
    for link in side1 tap1 tap2; do ip link del "$link" 2>/dev/null || true; done
    ip link set h1 master bridge'
  rm -rf "$dir/vde"
  ;;
drop|drop-both)
  [ $# -eq 3 ] || die "usage: test_net.sh $cmd DIR HUB MATCH PERCENT"
  hub=$1
  match=$2
  percent=$3
  hooks=input
  [ "$cmd" = drop ] || hooks="input output"
  in_ns "hub$hub" nft delete table inet test_net 2>/dev/null || true
  # numgen takes up to 99: every packet is one rule without it.
  odds="numgen random mod 100 < $percent"
  [ "$percent" -lt 100 ] || odds=""
  if [ "$percent" -gt 0 ]; then
    for hook in $hooks; do
      in_ns "hub$hub" nft -f - <<RULES
table inet test_net {
  chain $hook {
    type filter hook $hook priority 0; policy accept;
    $match $odds drop
  }
}
RULES
    done
  fi
  ;;
nat)
  hubs=${1:-2}
  wire_up
  in_ns wire ip addr add 198.51.100.100/24 dev bridge
  for k in $(seq "$hubs"); do
    hold "router$k"
    hold "hub$k"
    ip link add "w$k" type veth peer name wan
    ip link set wan netns "$(holder "router$k")"
    ip link set "w$k" netns "$(holder wire)"
    in_ns wire ip link set "w$k" master bridge
    in_ns wire ip link set "w$k" up
    ip link add lan type veth peer name eth0
    ip link set lan netns "$(holder "router$k")"
    ip link set eth0 netns "$(holder "hub$k")"
    in_ns "router$k" sh -c "
      set -e
      ip link set lo up
      ip addr add 198.51.100.$k/24 dev wan
      ip link set wan up
      ip addr add 192.168.$k.1/24 dev lan
      ip link set lan up
      sysctl -q -w net.ipv4.ip_forward=1"
    # A home router: what leaves takes its address, and only answers to
    # what left come back in.
    in_ns "router$k" nft -f - <<RULES
table ip home {
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    oifname "wan" masquerade
  }
  chain forward {
    type filter hook forward priority 0; policy drop;
    iifname "lan" accept
    ct state established,related accept
  }
  chain input {
    type filter hook input priority 0; policy drop;
    iifname != "wan" accept
    ct state established,related accept
  }
}
RULES
    in_ns "hub$k" sh -c "
      set -e
      ip link set lo up
      ip addr add 192.168.$k.2/24 dev eth0
      ip link set eth0 up
      ip route add default via 192.168.$k.1"
  done
  echo "$hubs" >"$dir/hubs"
  ;;
nat-udp)
  [ $# -eq 1 ] || die "usage: test_net.sh nat-udp DIR on|off"
  for pid in "$dir"/router*.pid; do
    router=$(basename "$pid" .pid)
    in_ns "$router" nft delete table ip no_udp 2>/dev/null || true
    if [ "$1" = off ]; then
      in_ns "$router" nft -f - <<RULES
table ip no_udp {
  chain forward {
    type filter hook forward priority -10; policy accept;
    meta l4proto udp drop
  }
}
RULES
    fi
  done
  ;;
router)
  [ $# -ge 2 ] || die "usage: test_net.sh router DIR K CMD…"
  k=$1
  shift
  exec nsenter -t "$(holder "router$k")" -n "$@"
  ;;
hub)
  [ $# -ge 2 ] || die "usage: test_net.sh hub DIR HUB CMD…"
  hub=$1
  shift
  exec nsenter -t "$(holder "hub$hub")" -n "$@"
  ;;
wire)
  exec nsenter -t "$(holder wire)" -n "$@"
  ;;
down)
  "$0" clean "$dir" 2>/dev/null || true
  for pid in "$dir"/hub*.pid "$dir"/router*.pid "$dir"/wire.pid; do
    [ -f "$pid" ] || continue
    kill "$(cat "$pid")" 2>/dev/null || true
    rm -f "$pid"
  done
  rm -f "$dir/hubs"
  ;;
*)
  die "unknown command: $cmd"
  ;;
esac
