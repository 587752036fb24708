# test_steps.sh - sourced by the example tests: a scratch folder $dir removed
# at exit, a count of failures and the steps that show a failed command's
# output.

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fails=0

# fail TEXT...: reports a failure and counts it.
fail() {
    echo "FAIL $*"
    fails=$((fails + 1))
}

# step NAME COMMAND...: runs the command with its output in $dir/log, shown
# (and counted as a failure) when it fails.
step() {
    name=$1
    shift
    if "$@" >"$dir/log" 2>&1; then return 0; fi
    fail "$name: $*"
    sed 's/^/  | /' "$dir/log"
    return 1
}
