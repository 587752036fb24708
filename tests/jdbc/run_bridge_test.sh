#!/bin/sh
# run_bridge_test.sh JAVA CLASSES LIBDIR - runs the JNI bridge's Java test
# program under -Xcheck:jni with fresh document roots (one for the shared
# file server, one for a connection's own server through KIV_DOCROOT),
# removed afterwards. The program's exit status is the test's.
set -u
java=$1
classes=$2
libdir=$3
root=$(mktemp -d "${TMPDIR:-/tmp}/kivjni.XXXXXX") || exit 1
trap 'rm -rf "$root"' EXIT
mkdir "$root/shared" "$root/own"
KIV_DOCROOT="$root/own" "$java" -Xcheck:jni -Djava.library.path="$libdir" -cp "$classes" \
    com.tavrin.kiv.sql.BridgeTest "$root/shared"
