// tfs_lock_view.h - what the embedded file server's lock manager holds, for
// the core's tests, which see the server only through the operation table:
// the granted locks of a database as text, read under the lock manager's
// mutexes. The file server's headers stay out of the core's tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tfstypes.h"

namespace kivtest {

// The granted locks on the database that `db` (any login's handle on it)
// opened, as "index:loginType,... index:..." by table id, each table shown
// by its index (0 the system-files table), logins by the letter `names`
// gives them ('?' for others), types 'r' or 'w'; tables without a granted
// lock and the pseudo table of open are left out. "0:ar 1:ar,bw".
std::string serverLocks(TX_DB db, const std::vector<std::pair<TX_USER, char>> &names);

} // namespace kivtest
