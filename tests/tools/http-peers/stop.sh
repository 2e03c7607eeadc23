#!/usr/bin/env bash
# Stops the HTTP peers that start.sh started. Usage: stop.sh STATE_DIR
exec bash "$(dirname "$0")/../stop-peers.sh" "$1" "http peers"
