#!/usr/bin/env bash
# Stops the FTP servers that start.sh started. Usage: stop.sh STATE_DIR
exec bash "$(dirname "$0")/../stop-peers.sh" "$1" "ftp peers"
