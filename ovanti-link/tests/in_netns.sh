#!/bin/sh
# Runs a command inside a private network namespace that has loopback alone,
# with multicast routed to it, so nothing sent to a multicast group can leave
# the machine.
exec unshare --net sh -c 'ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo && exec "$@"' sh "$@"
