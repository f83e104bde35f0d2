#!/bin/sh
# Makes the minisign fixtures of the updater's native tests with two throw-away
# key pairs whose secret halves are dropped again: signatures of a small
# package in both forms, by another key, and of other bytes.
set -eu
cd "$(dirname "$0")"
rm -f *.pub *.key *.minisig package.bin other.bin
minisign -G -W -p test.pub -s test.key >/dev/null
minisign -G -W -p other.pub -s other.key >/dev/null
printf 'qel-desktop test package\n' > package.bin
head -c 70000 /dev/urandom >> package.bin
printf 'other bytes\n' > other.bin
minisign -S -s test.key -m package.bin -x package.prehashed.minisig -t "timestamp:1 file:package.bin" >/dev/null
minisign -S -l -s test.key -m package.bin -x package.legacy.minisig -t "timestamp:1 file:package.bin" >/dev/null
minisign -S -s other.key -m package.bin -x package.other-key.minisig -t "timestamp:1 file:package.bin" >/dev/null
minisign -S -s test.key -m other.bin -x other.minisig -t "timestamp:1 file:other.bin" >/dev/null
rm -f test.key other.key
