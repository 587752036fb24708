// peer_output.h - how a helper process of a test talks to the test that
// started it: one line at a time on its standard output (a pipe the test
// reads with bounded waits), written in one call so lines never interleave.
#pragma once

#include <unistd.h>

#include <string>

#include "psp/psp_retcode.h"

namespace kivtest {

inline void peerSay(const std::string &line) {
    const std::string out = line + "\n";
    (void)!::write(1, out.data(), out.size()); // the test reads it; nothing to do when it cannot
}

// Reports a failed step as "ERR <what> <code>" and gives the exit status
// the tests take for a helper's own failure.
inline int peerFail(const char *what, KIV_RETCODE rc) {
    peerSay(std::string("ERR ") + what + " " + std::to_string(rc));
    return 5;
}

} // namespace kivtest
