// sql_mix_bench.cpp - the whole mix of an application's SQL in the manner
// of SQLite's speedtest1, through the public SQL interface of the engine
// beside SQLite's, on tables with a primary key and two secondary indexes,
// each statement prepared (timed apart) and then executed with its markers
// bound and every row fetched.
//
// The schema, the same text on both sides (SQLite's INTEGER PRIMARY KEY a
// rowid table):
//
//   t1 (id INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c VARCHAR(40),
//       d INTEGER), indexes t1_a (a) and t1_b (b)       N rows
//   t2 (id INTEGER PRIMARY KEY, t1id INTEGER, w INTEGER), index t2_t1
//       (t1id)                                           N rows
//   t3 (id INTEGER PRIMARY KEY, name VARCHAR(20))        1,000 rows
//   tb (t1's columns), indexes tb_a (a) and tb_b (b): the inserts' table
//
// Row id of t1: a = id * 7919 mod N (every value once), b = id mod 1000, c
// a text made from id, d a number below 1000 (NULL in every tenth row);
// t2's t1id = id * 13 mod N + 1 (every row of t1 once), w = id mod 10;
// t3's ids 0..999 are the values of t1.b. N is 100,000, or the --rows=N
// argument (e.g. --rows=1000000). t1, t2 and t3 are loaded once through
// the prepared INSERT, a transaction a table.
//
// Both databases are durable: the engine's with durability=DURABLE and
// autocommit on, SQLite in WAL mode with synchronous=FULL. The items, in
// this order (a change runs its executions in one transaction unless said
// otherwise; the rows it changed are put back, untimed, before the next
// pass):
//
//   point          SELECT a, b, c FROM t1 WHERE id = ?        100,000 a pass
//   range index    SELECT id, c FROM t1 WHERE a BETWEEN ? AND ?   100 rows
//   scan filter    SELECT id, a FROM t1 WHERE d = ?           a full scan
//   count(*)       SELECT COUNT(*) FROM t1
//   count(col)     SELECT COUNT(d) FROM t1
//   join 2         t1 by a range of a (100 rows), t2 by t2_t1
//   join 3         the same, then t3 by its key on t1.b
//   group few      t2 by a range of id (N/10 rows), GROUP BY w (10 groups)
//   group many     t1 by a range of a (N/10 rows), GROUP BY b (1000 groups)
//   order index    t1 WHERE b BETWEEN ? AND ? ORDER BY b (t1_b gives the order)
//   order sort     t1 by a range of a (1,000 rows) ORDER BY d (a sort)
//   distinct       SELECT DISTINCT d FROM t1 by a range of a (N/10 rows)
//   in subquery    t1 WHERE b IN (SELECT id FROM t3 WHERE id BETWEEN ? AND ?)
//   bulk insert    INSERT INTO tb N/10 rows in one transaction
//   insert durable INSERT INTO tb under autocommit, each row its own commit
//   update key     UPDATE t1 SET d = d + 1 WHERE id = ?      1,000 a pass
//   update range   UPDATE t1 SET d = d + 1 WHERE a BETWEEN ? AND ? (10 x 100)
//   delete key     DELETE FROM t1 WHERE id = ?               1,000 a pass
//   delete range   DELETE FROM t1 WHERE a BETWEEN ? AND ? (10 x 100)
//   create index   CREATE INDEX t1_d ON t1 (d), dropped untimed after
//
// Every item runs kRounds rounds of one pass of each system, the order
// rotated each round, after one untimed pass each. Per item the counters
// are each side's median prepare time per statement ("prep us"), median
// execute-and-fetch time per execution ("exec us") and the median of the
// per-round ratios of execute-and-fetch time kiv/sqlite (above 1 the
// engine is slower). Both sides must read the same rows (counts, sums of
// the integers and a hash of the texts) and, after every change, hold the
// same rows. At the end a table of the items is printed with the whole
// mix's ratio (the sum of the engine's medians over SQLite's).
//
// With KIV_MIX_PLANS set in the environment each item's plan is printed
// too, the engine's (kiv_stmtShowPlan) above SQLite's (EXPLAIN QUERY PLAN).
// SQLite's EXPLAIN QUERY PLAN of every query is checked against the index
// the item means it to use (the engine's plans are pinned by
// tests/sql/api/mix_plan_test.cpp).
//
// Measured (release build, 10^5 rows, three rounds, 8 cores with a load
// average of about 22 from other builds, so every time is noisy), kiv/sqlite
// per item, first before single items read forward through the files
// shared the pack's read-ahead (one run; it was stopped after distinct, the
// items in brackets from a run at 10^4 rows), then after (two runs):
//
//   point          2.9    2.9      (25 - 74 us an execution, SQLite 8 - 26)
//   range index    4.2    3.6 - 3.9
//   scan filter    160    24 - 48  (0.29 - 0.68 s a scan of 10^5 rows)
//   count(*)       0.44   0.45 - 0.49 (the table's row count)
//   count(col)     21     24 - 28
//   join 2 / 3     3.3 / 5.0      2.5 - 3.8 / 3.5 - 4.0
//   group few      126    17 - 20
//   group many     23     22 - 27  (t1_b walked whole for the groups' order)
//   order index    113    35 - 111 (1,000 rows scattered over the table: an
//                                   item-cache miss each)
//   order sort     3.9    4.5 - 6.3
//   distinct       4.2    3.5 - 3.9
//   in subquery    (127)  570 - 1100 (a scan of t1 with the IN as filter)
//                         later 12 - 15 (t1_b searched for each of the
//                         subquery's five values, 500 scattered rows)
//   bulk insert    (1.5)  3.5 - 5.9 (later 5.1 - 5.1; 4.1 - 4.6 with the
//                         statement's tags keeping their small chunks)
//   insert durable (1.0)  1.0 - 1.2 (bound by the sync on both sides)
//   update key     (3.1)  0.93 - 1.6
//   update range   (2.5)  0.65 - 0.78
//   delete key     (3.1)  1.2 - 2.2
//   delete range   (2.7)  2.5 - 3.0
//   create index   (1.6)  6.2 - 8.7
//   whole mix             7.1 - 7.2 (kiv 27 - 87 s, SQLite 3.8 - 12 s;
//                                   prepare 13 - 280 us a statement,
//                                   SQLite 4 - 400)
//
// At 10^5 rows the tables outgrow the item cache (20,000 items by default):
// most rows read are misses, each a lookup in the ID index and a read of
// the pack file, and the cache's eviction (its B-tree of entries) costs
// about as much again. Reads in the rows' order now take their bytes from
// the pack's read-ahead, one read a page; scattered reads still pay a read
// each.
//
// A subcache now keeps its entries in its id index alone until a search
// needs their order, so an eviction no longer deletes from a tree (perf of
// the scan filter item: the evictions fell from 29% of the fetch time to
// 13%, now mostly the rows' destructors). Kiv/sqlite of the items it
// touches, before and after, alternating, two rounds each (release build,
// other builds and tests running beside it):
//
//   scan filter    42 - 54  ->  33 - 37
//   count(col)     26 - 27  ->  18 - 20
//   group few      12 - 18  ->  13 - 14
//   group many     29       ->  21
//
// The rest of a scan's time is reading each row from the pack file (about
// 37% of the fetch) and the key's step to the next row (about 19%).
//
// CREATE INDEX on the loaded t1 (perf): its build read every row through the
// item cache, each row of the table (five times the cache) an addition and
// an eviction, half of the build; the sort of the entries compared decoded
// entries for every equal order word (d's thousand values and ten thousand
// NULLs), most of the rest. Now the rows the cache lacks are read in
// batches for the build alone, and an INT32 key sorts on one word holding
// the value's order and the slot. Kiv/sqlite, alternating with the build
// before, four rounds each (load average 23 to 33, both sides noisy):
//
//   create index   3.3 - 11  ->  1.4 - 2.4 (after the sort change 0.9 -
//                                1.9; kiv 92 - 400 ms, SQLite 65 - 300 ms)
//
// The bulk insert, delete key and delete range items moved with the noise
// only (1.4 - 4.8, 1.0 - 2.3 and 1.3 - 2.9 on either build): a prepared
// INSERT is mostly the core's row insert (about 75% of an execution: the
// three keys' B-tree descents and inserts, each a lookup in the item cache
// that misses the CPU cache, and the new row's and cache entry's fresh
// memory), the commit about 15%.
//
// The scan filter then walked the primary key (its cost counted the rows'
// pages at 32 rows a page, below the table scan's 10 rows a unit), reading
// the key's nodes besides the rows, which the rows pushed out of the cache
// and it read again; it now reads the table by row id as SQLite does, and
// group many reads the range of t1_a (as SQLite does) instead of walking
// all of t1_b for the groups' order. A
// forward walk over a table larger than half the cache reads its rows in
// batches past the cache (the run of scan_run.cpp): no entry made and
// evicted for each row, and the cache keeps what it held. Kiv/sqlite
// before and after, alternating, three rounds (group many one; release
// build, load average about 30):
//
//   scan filter    36 - 33 - 38  ->  11 - 9.9 - 9.0
//   count(col)     16 - 12 - 19  ->  9.9 - 6.8 - 7.3
//   group few      16 - 14       ->  13 - 9.2 (a key walk: unchanged, noise)
//   group many     27            ->  2.8
//
// Of the run's read what is left is decoding every column of each row
// (about 45%) and the file server's ID-index lookup and pack read of each
// row (about 30%).
//
// The point item made and freed a cursor an execution: two new tags, each
// with first chunks for every size class it touched, all from the
// process-wide large-block allocator (perf: its best-fit walk alone 8 - 9%
// of the item's samples). The cursor's tags now wait freed as spares for the
// next cursor; the walk fell to about 4%. Kiv/sqlite of point, before and
// after, alternating, two runs each (load average 30 - 37 from other
// builds): 2.53 - 3.24 -> 1.95 - 2.28. The scattered items (order index,
// in subquery) spend about half their time on item-cache misses, a pread of
// the row's blocks each (perf: 27% of the order index item in the read
// call); a secondary index entry holds the row's slot, not its columns, so
// every entry read there costs a row.
//
// The changes, profiled (perf, the bulk insert's timed passes): each
// statement of the transaction started a nested core update for its table
// locks, held already, and ended it at once (about 6% of an execution), and
// the statement's row memory took a large block (a mutex and a best-fit
// search) at each execution and gave it back. Now a start that would ask
// for nothing makes no mark, and a recycled row tag keeps one chunk.
// Kiv/sqlite before (seven runs) and after (four), alternating, load
// average 20 - 23:
//
//   bulk insert    2.8 - 6.5  ->  3.7 - 4.3   (kiv 22 - 68 us a row before,
//                                              22 - 43 after)
//   insert durable 0.9 - 1.4  ->  1.0 - 1.7   (the sync; SQLite's own time
//                                              varies 0.4 - 7.6 ms)
//   update key     1.1 - 2.5  ->  1.2 - 2.2
//   update range   0.5 - 1.2  ->  0.5 - 0.7
//   delete key     1.0 - 2.2  ->  1.2 - 2.0
//   delete range   1.8 - 3.7  ->  2.3 - 3.3
//
// The process's CPU time for the bulk insert item (with the loads) moved
// less than its noise (3.9 - 4.5 s either way). What remains of an
// execution is the core's row insert (about 80%): the three keys' descents
// and the leaves taken for writing (a quarter of it; the statement's mark
// copies each leaf it changes, about a tenth), the new row's buffer and
// cache entry (a fifth, mostly their first touch of memory).
//
// A walk of a secondary key over a table larger than half the cache now
// reads the rows of its next entries ahead (key_run.cpp): the slots of the
// next 63 entries (doubling with each batch, up to 1,008, never past the
// range's end) read sorted by slot, so that rows stored side by side come
// in one read of the pack, decoded past the cache. Kiv/sqlite, before (one
// run) and after (two runs; release build, load average about 20 from
// other builds):
//
//   range index    2.95  ->  1.44 - 2.00
//   order index    43.6  ->  14.2 - 15.5
//   in subquery    12.6  ->  5.4 - 6.4
//
// Of the order index item's fetch (perf) a third is still the reads of the
// pack: the range's rows lie scattered over the table, and a batch joins
// only the rows stored side by side; decoding the rows is about 11%, the
// second walk that finds the entries ahead about 7%.
//
// Each bulk insert execution inside its transaction (perf) set the
// statement savepoint, a record and a nested mark made and merged again
// (about 9% of an execution), checked the catalog with a short read
// transaction (about 4%) that could not see a change (the transaction held
// the catalog's lock), and each key change searched for the handle's key
// currency it had just reset (about 2%). Now a statement whose transaction
// holds the catalog's lock skips the check, an INSERT of one row of values
// whose one change is the core's insert of the row, whole or nothing (no
// trigger, CHECK, subquery, function or large object; values stored as
// given), sets no savepoint, and a key change skips that search.
// Kiv/sqlite before and after, alternating (release build, load average 6
// - 7 from other builds): the bulk insert alone, six runs each,
//
//   bulk insert    3.35 - 4.60, median 3.84  ->  2.22 - 3.80, median 3.34
//                  (medians: kiv 10.6 -> 9.8 us a row; the load of t1, t2
//                  and t3 1.99 -> 1.76 s; the process's CPU 3.8 -> 3.2 s)
//
// and the changes, five runs each (all but the bulk insert moved with the
// noise only):
//
//   bulk insert    2.70 - 4.20  ->  3.55 - 3.74
//   insert durable 0.98 - 1.09  ->  1.04 - 1.12
//   update key     0.59 - 1.12  ->  0.63 - 1.09
//   update range   0.41 - 0.63  ->  0.46 - 0.76
//   delete key     0.98 - 1.35  ->  0.98 - 1.52
//   delete range   1.43 - 2.42  ->  1.69 - 3.22
//   create index   1.70 - 2.30  ->  1.80 - 1.88
//
// Of the timed pass now the core's row inserts are about 60% (the keys'
// descents a quarter of them, their inserts a fifth, the copies the row's
// own mark makes of the leaves and item zero, with their merge, an eighth,
// the new row's item an eighth), the commit about 13%, the statements' own
// steps (binding, evaluating, the execution state) most of the rest.
//
// Of a walk past the cache (perf, count(col)) decoding the rows was about a
// third of the fetch, and little of it the columns the statement does not
// read: a decode of the read columns alone, the others passed over (tried,
// not kept), took 0.5% off count(col)'s instructions (callgrind, 2 * 10^4
// rows). The cost lay in every varint (about a hundred instructions each:
// the header's counts and each number of the row) and in the block each
// row took from the handle's tag and gave back. Now a byte buffer's varints
// are read in place and the run decodes each batch into the row buffers of
// the batch before: count(col)'s instructions fell 9.7%. Kiv/sqlite,
// alternating, four rounds each (release build, load average 6 - 7):
//
//   scan filter    11.5 - 11.9  ->  10.7 - 11.0 (one round 12.2; kiv 63 -
//                                   70 ms a scan, before 73 - 78)
//   count(col)     8.7 - 9.8    ->  7.4 - 7.9   (kiv 51 - 56 ms, before
//                                   62 - 112)
//   group few      5.3 - 6.3    ->  5.3 - 5.8   (a key walk: unchanged)
//   group many     1.56 - 1.66  ->  1.48 - 1.75
//   distinct       1.22 - 1.39  ->  1.19 - 1.37
//
// What is left of count(col)'s fetch (perf): the rows' decode about 27%
// (the generic per-column calls and loops of the row decoder), the file
// server's read of each batch about 19% (its ID-index lookup 8%), the
// column reads into values 16%.
//
// The key walks' read-ahead (key_run.cpp) now keeps its rows' buffers for
// the next batch too. Kiv/sqlite before and after, alternating, three
// rounds each (load average 4 - 5), within the noise but for group many:
//
//   group few      5.5 - 5.7    ->  5.1 - 5.5
//   group many     1.60 - 1.84  ->  1.44 - 1.58
//   order index    10.6 - 10.9  ->  10.4 - 10.6
//   in subquery    4.3 - 4.6    ->  4.2 - 4.7
//
// The three together against the tree before them, alternating, three
// rounds each (load average 3.4 - 4.0, nothing else of this work running):
//
//   scan filter    11.9 - 13.3  ->  10.3 - 10.5 (kiv 76 - 83 ms a scan ->
//                                   62 - 67)
//   count(col)     8.7 - 11.6   ->  7.3 - 7.8   (kiv 65 - 77 ms -> 55 - 56)
//   group few      5.5 - 5.7    ->  5.2 - 5.2   (one round 8.6)
//   group many     1.56 - 1.62  ->  1.56 - 1.79
//   distinct       1.27 - 1.39  ->  1.25 - 1.42
//
// The file server now keeps the last 1,024 whole 4 KiB chunks its item
// reads met (pack_cache.cpp, 4 MiB): a scattered row or node whose chunk
// was read before costs a copy instead of a read (over a run of the items
// below, loads included, 95% of point's chunks and 98% of order index's
// came from it). Then a key run's rows stopped probing the row cache while
// it took no row in. Kiv/sqlite before, with the chunk cache, and with
// both, alternating, three rounds (release build, load average 4 - 5):
//
//   point          2.1 - 2.8   ->  2.5 - 2.8   ->  2.3 - 2.4
//   range index    1.9 - 2.1   ->  1.1 - 1.5   ->  1.2 - 1.4
//   join 2 / 3     2.2 - 2.5 / 2.5 - 3.0  ->  1.9 - 2.1 / 2.6 - 2.8
//                                          ->  1.9 - 2.1 / 2.5 - 2.7
//   order index    10.9 - 11.9 ->  8.1 - 8.2   ->  7.9 - 8.3
//   in subquery    4.4 - 4.6   ->  2.6 - 2.9   ->  2.6 - 2.8
//
// (The second change is about 2% of order index, inside the noise.) What
// is left of order index's fetch (perf): decoding every column of each row
// (about 14%), the file server's part of the reads (about 12%: the ID-index
// lookups, the copies out of the chunks), the second walk (about 8%), the
// key run's slot searches (about 5%); SQLite answers the item from t1_b
// alone (its entries carry the rowid), the engine reads each row. Point
// spends about a fifth of an execution ending the statement's read
// transaction (its table locks' release packets, the drawer stamps) and
// about as much in the primary key's descent (item-cache misses).
//
// Of group few's execution (perf) the key range read each row's key through
// the cursor to pass NULL keys and rows equal to an exclusive bound (about
// 14%, order index 11%), which a range with both bounds inclusive never
// holds (a NULL sorts at one end of the key); the key run searched its
// slots for every row twice, once for the walk's step and once for the
// row's read (about 7%); and the second walk read the key's node again for
// every entry it showed (about 8%). Now such a range reads no key, the key
// run keeps each slot's place in the walk's order, so that the walk's next
// entry is found without a search, and the second walk takes the rest of
// each leaf in one read of it. Kiv/sqlite before and after, alternating,
// three rounds each (release build, load average 5.8 - 7.1 from other
// builds):
//
//   group few      5.27 - 5.59  ->  4.27 - 4.54 (kiv 12.0 - 12.7 ms an
//                                   execution -> 9.9 - 10.7)
//   order index    7.40 - 7.67  ->  5.83 - 6.16
//   in subquery    2.86 - 2.97  ->  2.60 - 2.64
//   range index    1.20 - 1.27  ->  1.07 - 1.11
//   join 2 / 3     1.91 - 1.99 / 2.41 - 2.52  ->  1.83 - 1.91 / 2.29 - 2.43
//
// What is left of group few's execution (perf): the key run's reads of the
// rows and their decode (about 22%), the second walk (6%, most of it
// loading the next leaves) and the walk's own step (5%), reading the two
// columns through the cursor (20%, its checks of the handle and the
// columns 5%), the grouping (19%: the group's search 9%, the sums) and the
// WHERE condition, evaluated again for every row of the range (7%).
//
// A walk past the cache (perf, scan filter's fetch) spent about a tenth of
// its time probing the item cache's id index for each slot of a batch (a
// miss of the processor's caches each) and again at each step and row read;
// the decode called the type's operation for each integer column and read
// every varint through the decoder's layers; a number read into a value was
// assigned from the row and then copied; the file server found, held and
// let go the ID-index page of each row of a batch. Now the probes of a batch
// are loaded together and a step skips them while the table's subcache took
// no id in since the read, integers and the encoding's counts are read in
// place, a scalar number is assigned straight into the statement's value,
// and a batch's lookups hold the index page while the slots stay on it.
// Kiv/sqlite before and after, alternating, three rounds each (release
// build, load average 7.1 - 8.4):
//
//   scan filter    10.1 - 10.3  ->  9.4 - 9.5  (kiv 56 ms a scan -> 51 -
//                                   52)
//   count(col)     7.2 - 7.3    ->  5.9 - 6.2  (kiv 45 - 46 ms -> 37 - 38)
//   group few      5.2          ->  5.1        (a key walk: unchanged)
//   group many     1.25 - 1.28  ->  1.25 - 1.29
//   distinct       0.97 - 0.99  ->  0.98 - 1.00
//
// (Without the page held across a batch's lookups, count(col) was 6.5 -
// 6.8 and scan filter 9.6 - 9.7.) What is left of scan filter's fetch
// (perf): the run's read about 40% (the decode of each row a fifth of the
// fetch, the file server's read of each batch about 8%), the column reads
// into values a third (each call's checks of the cursor and the table's
// locks, each column's id looked up in the schema, the row's column through
// the generic reader), the WHERE's evaluation about 8% and the statement's
// column references about 5%.
//
// The column reads into values (perf, scan filter's fetch, 26%) looked each
// column's id up in the schema on every call and read each column through
// the row's generic reader (the column checked against the row's table, the
// row's form, its field, has-value byte and status found again, its kind
// asked for again), for every row; the statement's column references
// tested a NULL flag read back in one wider load right after its store,
// which waited for the store on every row (most of cxpReadColData's 5%).
// Now the cursor's column scratch keeps each column's place in the decoded
// row, resolved when a list names another column than before, a list read
// takes a stored column straight from there, and the flag is tested from
// the value at hand. The column reads fell to about 16% of scan filter's
// fetch (their readers from 13.5% to 3%) and cxpReadColData's samples to
// about a tenth. Kiv/sqlite before and after, alternating, three rounds
// each (release build, load average 7.8 - 9.2 from other builds):
//
//   scan filter    6.59 - 7.33  ->  5.34 - 5.99 (kiv 36 - 61 ms a scan,
//                                   after 46 - 50, SQLite as noisy)
//   count(col)     5.33 - 5.44  ->  4.49 - 5.18
//   group few      4.23 - 4.44  ->  3.59 - 3.88
//   group many     0.69 - 0.84  ->  0.63 - 0.69
//   distinct       0.50 - 0.53  ->  0.46 - 0.54
//
// What is left of count(col)'s fetch (perf): the rows' decode about 30%
// (row_unpack_compact_into alone 18%: the generic per-column unpack), the
// file server's read of each batch about 18%, the column read call about
// 17% (a third of it the table's read-lock check, a lookup of the table's
// lock record on every call), the scan run's own steps the rest. Of scan
// filter's short run the chunk cache's copies of each batch's chunks into
// its slots were about 16% (mostly the first touch of the slots' memory),
// and the WHERE's evaluation about 5%.
//
// Of group few's grouping pass (perf) the group's search in the group
// cache's B-tree was about 12% (half of it its comparisons through the
// evaluator), the WHERE's BETWEEN on the key range's own column, tested
// again for every row, about 5%, and the SUM's addition through the
// evaluator's general arithmetic about 5%. Now an open hash of the groups
// with integer or NULL values finds a row's group while the cache holds
// every group in memory (the cache searched only for a group the hash
// lacks), an unnamed marker typed by an integer key's own column takes its
// predicate out of the WHERE as an exactly converted constant does (binding
// gives its value the key's type), and a BIGINT sum adds a signed integer
// that fits directly. Kiv/sqlite before and after, alternating, three
// rounds each (release build, load average 8 - 12 from other builds):
//
//   group few      4.12 - 4.58  ->  3.12 - 3.15 (kiv 7.7 - 12.8 ms an
//                                   execution -> 5.3 - 9.7)
//   group many     0.74 - 0.84  ->  0.59 - 0.61
//   order index    5.69 - 6.42  ->  5.23 - 5.92
//   range index    0.65 - 0.71  ->  0.62 - 0.73
//   point          1.41 - 1.47  ->  1.34 - 1.64 (noise)
//
// What is left of group few's pass (perf): the key walk's step with its
// read-ahead (about half: the rows' reads and decode, the second walk's
// leaves), reading the two columns through the cursor (about a fifth), the
// aggregates' evaluation about 12%. Of order index's fetch the read-ahead
// is about 43%: the pack reads of the scattered rows and the second walk's
// index nodes (about 17%).
//
// Of a point execution (perf) the catalog check before the query took
// about 10%: a read transaction of its own on the catalog table, with its
// lock and release packets, before the query's read-lock record asked for
// the same table's lock again; the key lookup stepped the primary key once
// more after its row to find the end of the equal values (about 3.5%); and
// each execution made and freed a memory tag for its result cursor's
// rowsets, which a row-by-row fetch never uses (about 2%). Now a query of
// tables outside a transaction leaves the check to its lock start (a change
// met there is reloaded and the query compiled again and run once more), a
// lookup binding every column of a unique key ends after its row, and the
// cursor's tag waits for the first rowset fetch. Kiv/sqlite of point
// before and after, alternating, three rounds each (release build, load
// average 10 - 13):
//
//   point          1.51 - 1.59  ->  1.09 - 1.21 (kiv 12.9 - 17.8 us an
//                                   execution -> 11.0 - 14.1)
//
// (Range index and join 2 moved with the noise: 0.60 - 0.71 -> 0.67 and
// 1.25 - 1.28 -> 1.31 - 1.39.) What is left of a point execution (perf):
// the primary key's descent about 22% (the item cache's lookups of the
// nodes nearly half of it, misses of the processor's caches), the row's read
// about 24% (the file server's read of a row the cache lacks 11%), the
// read-lock record's start about 11% (its lock packet and the drawer
// stamps) and its end about 9% (the release packet), the state's build
// and close with the key cursor about 10%.
//
// The whole mix after the point, column-read and grouping changes above,
// one run (release build, 10^5 rows, three rounds, load average about 9
// from a test build beside it), kiv/sqlite per item:
//
//   point 1.20, range index 0.60, scan filter 7.13, count(*) 0.32,
//   count(col) 6.72, join 2 / 3 1.31 / 1.84, group few 3.40, group many
//   0.59, order index 4.87, order sort 0.53, distinct 0.42, in subquery
//   2.00, bulk insert 4.06, insert durable 1.45, update key 1.17, update
//   range 0.51, delete key 1.05, delete range 2.20, create index 2.57;
//   whole mix 1.17 (kiv 3.96 s, SQLite 3.37 s; the load of t1, t2 and t3
//   2.87 s against 0.55 s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_rounds.h"
#include "bench_scratch.h"
#include "core_open.h"
#include "kivdb.h"
#include "kivsql.h"
#include "kivvalue.h"
#include "mix_rows.h"
#include "psp/psp.h"
#include "sql_engine.h"

#ifdef KIV_HAVE_SQLITE3
#include <sqlite3.h>
#endif
#include "peer_check.h"

namespace {

using namespace kivbench::mix;

constexpr int kRounds = 3;
const char *const kInsertT1 = "INSERT INTO t1 VALUES (?, ?, ?, ?, ?)";
const char *const kInsertT2 = "INSERT INTO t2 VALUES (?, ?, ?)";
const char *const kInsertT3 = "INSERT INTO t3 VALUES (?, ?)";
const char *const kInsertTb = "INSERT INTO tb VALUES (?, ?, ?, ?, ?)";

// ---- the engine ----------------------------------------------------------------------------

class Engine {
  public:
    explicit Engine(KIV_TFS tfs) {
        std::string ddl;
        for (const char *s : kSchema) ddl += std::string(s) + ";\n";
        h_ = kivbench::openSql(tfs, ddl.c_str(), "mix");
        kivbench::durableAutocommit(h_, "mix");
    }
    ~Engine() { benchCheck(kiv_sqlFree(h_), "kiv_sqlFree"); }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    KIV_STMT prepare(const char *sql) {
        KIV_STMT s = nullptr;
        benchCheck(kiv_sqlAllocStmt(h_, &s), "kiv_sqlAllocStmt");
        check(kiv_stmtPrepare(s, sql), sql);
        return s;
    }
    static void free(KIV_STMT s) { benchCheck(kiv_stmtFree(s), "kiv_stmtFree"); }
    // Binds p (the statement's own copies) and executes s.
    void execute(KIV_STMT s, const Params &p) {
        bind(s, p);
        check(kiv_stmtExecute(s), "kiv_stmtExecute");
    }
    // Executes s with p and fetches every row into t.
    void query(KIV_STMT s, const Params &p, Tally *t) {
        execute(s, p);
        check(kivbench::fetchRows(s,
                                  [&](const KIV_VALUE *vals, uint16_t num) {
                                      ++t->rows;
                                      for (uint16_t c = 0; c < num; ++c) {
                                          int64_t n = 0;
                                          if (vals[c].status != vsOKAY) continue;
                                          if (kivbench::intValue(vals[c], &n))
                                              t->sum += n;
                                          else if (vals[c].type == KIV_VARCHAR || vals[c].type == KIV_CHAR)
                                              t->addText(vals[c].vt.cv);
                                      }
                                  }),
              "kiv_stmtFetch");
    }
    // Executes s with p; the rows it changed.
    uint64_t change(KIV_STMT s, const Params &p) {
        execute(s, p);
        uint64_t n = 0;
        benchCheck(kiv_stmtGetRowCount(s, &n), "kiv_stmtGetRowCount");
        return n;
    }
    void exec(const char *sql) {
        KIV_STMT s = prepare(sql);
        check(kiv_stmtExecute(s), sql);
        free(s);
    }
    void begin() { check(kiv_sqlStartUpdate(h_, nullptr, nullptr, nullptr), "kiv_sqlStartUpdate"); }
    void commit() { check(kiv_sqlEnd(h_), "kiv_sqlEnd"); }
    // The steps of the plan of sql: table, method and index, "; " between.
    std::string plan(const char *sql) {
        KIV_STMT q = prepare(sql);
        KIV_STMT p = nullptr;
        benchCheck(kiv_sqlAllocStmt(h_, &p), "kiv_sqlAllocStmt");
        check(kiv_stmtShowPlan(p, q), "kiv_stmtShowPlan");
        std::string out;
        KIV_VALUE *vals = nullptr;
        uint16_t num = 0;
        while (kiv_stmtFetch(p, &vals, &num) == sOKAY) {
            if (!out.empty()) out += "; ";
            for (uint16_t c = 3; c < num && c <= 5; ++c)
                out += std::string(c > 3 ? " " : "") +
                       (vals[c].status == vsOKAY && vals[c].type == KIV_CHAR ? vals[c].vt.cv : "-");
        }
        free(p);
        free(q);
        return out;
    }

  private:
    void check(KIV_RETCODE rc, const char *what) {
        if (rc == sOKAY || rc == sNODATA) return;
        char msg[512] = "";
        KIV_RETCODE last = sOKAY;
        (void)kiv_sqlGetLastError(h_, &last, msg, sizeof msg);
        std::fprintf(stderr, "%s: %d %s\n", what, static_cast<int>(rc), msg);
        std::abort();
    }
    // The values live in the bound buffers until the next bind.
    void bind(KIV_STMT s, const Params &p) {
        ints_.resize(p.size());
        lens_.resize(p.size());
        texts_.resize(p.size());
        for (size_t i = 0; i < p.size(); ++i) {
            const auto no = static_cast<uint16_t>(i + 1);
            if (p[i].kind == Param::kText) {
                texts_[i] = p[i].s;
                lens_[i] = KIV_PARAM_NTS;
                benchCheck(kiv_stmtBindParameter(s, no, parINPUT, KIV_VARCHAR, texts_[i].data(), texts_[i].size() + 1,
                                                 &lens_[i]),
                           "kiv_stmtBindParameter");
            } else {
                ints_[i] = p[i].i;
                lens_[i] = p[i].kind == Param::kNull ? KIV_PARAM_NULL : static_cast<int64_t>(sizeof ints_[i]);
                benchCheck(kiv_stmtBindParameter(s, no, parINPUT, KIV_INT32, &ints_[i], sizeof ints_[i], &lens_[i]),
                           "kiv_stmtBindParameter");
            }
        }
    }

    KIV_SQL h_ = nullptr;
    std::vector<int32_t> ints_;
    std::vector<int64_t> lens_;
    std::vector<std::string> texts_;
};

// ---- SQLite --------------------------------------------------------------------------------

#ifdef KIV_HAVE_SQLITE3
class Sqlite : public kivbench::SqliteConn {
  public:
    explicit Sqlite(const std::string &dir) {
        kivbench::sqlCheck(sqlite3_open((dir + "/mix.db").c_str(), &db_), db_, "open");
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
        for (const char *s : kSchema) exec(s);
    }
    ~Sqlite() { sqlite3_close(db_); }
    Sqlite(const Sqlite &) = delete;
    Sqlite &operator=(const Sqlite &) = delete;

    sqlite3_stmt *prepare(const char *sql) { return SqliteConn::prepare(sql); }
    static void free(sqlite3_stmt *st) { sqlite3_finalize(st); }
    void bind(sqlite3_stmt *st, const Params &p) {
        for (size_t i = 0; i < p.size(); ++i) {
            const int no = static_cast<int>(i + 1);
            if (p[i].kind == Param::kText)
                sqlite3_bind_text(st, no, p[i].s.c_str(), static_cast<int>(p[i].s.size()), SQLITE_TRANSIENT);
            else if (p[i].kind == Param::kNull)
                sqlite3_bind_null(st, no);
            else
                sqlite3_bind_int(st, no, p[i].i);
        }
    }
    void query(sqlite3_stmt *st, const Params &p, Tally *t) {
        bind(st, p);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            ++t->rows;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const int type = sqlite3_column_type(st, c);
                if (type == SQLITE_INTEGER)
                    t->sum += sqlite3_column_int64(st, c);
                else if (type == SQLITE_TEXT)
                    t->addText(reinterpret_cast<const char *>(sqlite3_column_text(st, c)));
            }
        }
        kivbench::sqlCheck(rc, db_, "step");
        sqlite3_reset(st);
    }
    uint64_t change(sqlite3_stmt *st, const Params &p) {
        bind(st, p);
        step(st, "change");
        return static_cast<uint64_t>(sqlite3_changes(db_));
    }
    using SqliteConn::exec;
    void begin() { exec("BEGIN"); }
    void commit() { exec("COMMIT"); }
    // The text of the query's plan (EXPLAIN QUERY PLAN, the details joined
    // by "; ").
    std::string plan(const char *sql) {
        sqlite3_stmt *st = prepare((std::string("EXPLAIN QUERY PLAN ") + sql).c_str());
        std::string out;
        while (sqlite3_step(st) == SQLITE_ROW)
            out += std::string(out.empty() ? "" : "; ") + reinterpret_cast<const char *>(sqlite3_column_text(st, 3));
        sqlite3_finalize(st);
        return out;
    }
};
#endif

// ---- the items -----------------------------------------------------------------------------

// One item: sql executed count times a pass, args(pass, i) the parameters
// of execution i of a side's pass'th pass (the same for both sides).
// A query fetches every row; a change checks the rows each execution
// changed (rowsEach, when not negative) and runs inside one transaction
// when inTxn is set (else under autocommit). restore, when set, runs
// untimed before each pass after the first with the number of the pass
// whose changes it undoes. sqlitePlan names what SQLite's plan of a query
// must hold (its index, "" when nothing to check).
struct Item {
    const char *name;
    const char *sql;
    bool isQuery;
    uint32_t count;
    std::function<Params(int pass, uint32_t i)> args;
    int64_t rowsEach = -1;
    bool inTxn = true;
    const char *sqlitePlan = "";
};

struct Side {
    std::vector<double> prep, exec;
    int passes = 0;
};

struct Summary {
    std::string name;
    double kivUs = 0, sqliteUs = 0, ratio = 0, kivPrepUs = 0, sqlitePrepUs = 0;
    uint32_t count = 0;
};
std::vector<Summary> &summaries() {
    static std::vector<Summary> s;
    return s;
}

struct Mix {
    ScratchDir dir;
    kivbench::CoreDb server{dir.path(), kivbench::kKvCatalog, ""};
    Engine engine{server.tfs()};
#ifdef KIV_HAVE_SQLITE3
    Sqlite sqlite{dir.path()};
#endif
    double kivLoad = 0, sqliteLoad = 0;
    Mix() {
        kivLoad = kivbench::seconds([&] { loadEngine(); });
#ifdef KIV_HAVE_SQLITE3
        sqliteLoad = kivbench::seconds([&] { loadSqlite(); });
#endif
    }
    template <typename F>
    void eachRow(F f) {
        for (int32_t id = 1; id <= gRows; ++id) f(kInsertT1, t1Row(id));
        for (int32_t id = 1; id <= gRows; ++id) f(kInsertT2, t2Row(id));
        for (int32_t id = 0; id < kT3Rows; ++id) f(kInsertT3, t3Row(id));
    }
    void loadEngine() {
        for (const char *table : {kInsertT1, kInsertT2, kInsertT3}) {
            KIV_STMT s = engine.prepare(table);
            engine.begin();
            eachRow([&](const char *sql, const Params &p) {
                if (sql == table) benchCheck(engine.change(s, p) == 1 ? sOKAY : eSQL_SYSTEM, "load");
            });
            engine.commit();
            Engine::free(s);
        }
    }
#ifdef KIV_HAVE_SQLITE3
    void loadSqlite() {
        for (const char *table : {kInsertT1, kInsertT2, kInsertT3}) {
            sqlite3_stmt *st = sqlite.prepare(table);
            sqlite.begin();
            eachRow([&](const char *sql, const Params &p) {
                if (sql == table) benchCheck(sqlite.change(st, p) == 1 ? sOKAY : eSQL_SYSTEM, "load");
            });
            sqlite.commit();
            Sqlite::free(st);
        }
    }
#endif
};

std::unique_ptr<Mix> &mix() {
    static std::unique_ptr<Mix> m;
    if (!m) m = std::make_unique<Mix>();
    return m;
}

const char *const kSumSql[] = {"SELECT COUNT(*), SUM(id), SUM(a), SUM(b), SUM(d), COUNT(c) FROM t1",
                               "SELECT COUNT(*), SUM(id), SUM(a), SUM(b), SUM(d), COUNT(c) FROM tb"};

// Both sides hold the same rows in t1 and tb.
void checkSameTables() {
#ifdef KIV_HAVE_SQLITE3
    Mix &m = *mix();
    for (const char *sql : kSumSql) {
        Tally k, s;
        KIV_STMT ks = m.engine.prepare(sql);
        m.engine.query(ks, {}, &k);
        Engine::free(ks);
        sqlite3_stmt *st = m.sqlite.prepare(sql);
        m.sqlite.query(st, {}, &s);
        Sqlite::free(st);
        if (!(k == s)) {
            std::fprintf(stderr, "%s: kiv %lld, sqlite %lld\n", sql, static_cast<long long>(k.sum),
                         static_cast<long long>(s.sum));
            std::abort();
        }
    }
#endif
}

// One side's pass of item it: prepare (timed into prep), the executions
// (timed into exec), free. before, when set, runs untimed first.
template <typename Db, typename Stmt>
void pass(Db &db, const Item &it, Side *side, Tally *t, bool timed, const std::function<void(int pass)> &before) {
    if (before && side->passes > 0) before(side->passes - 1);
    const int n = side->passes++;
    Stmt s{};
    const double prep = kivbench::seconds([&] { s = db.prepare(it.sql); });
    const double exec = kivbench::seconds([&] {
        if (!it.isQuery && it.inTxn) db.begin();
        for (uint32_t i = 0; i < it.count; ++i) {
            const Params p = it.args(n, i);
            if (it.isQuery) {
                db.query(s, p, t);
            } else {
                const uint64_t changed = db.change(s, p);
                if (it.rowsEach >= 0 && changed != static_cast<uint64_t>(it.rowsEach)) {
                    std::fprintf(stderr, "%s: %llu rows changed, not %lld\n", it.name,
                                 static_cast<unsigned long long>(changed), static_cast<long long>(it.rowsEach));
                    std::abort();
                }
            }
        }
        if (!it.isQuery && it.inTxn) db.commit();
    });
    Db::free(s);
    if (timed) {
        side->prep.push_back(prep * 1e6);
        side->exec.push_back(exec * 1e6 / it.count);
    }
}

// Runs it: one untimed pass a side, then kRounds rounds in rotated order.
// beforeKiv/beforeSqlite undo a side's earlier pass, untimed.
void runItem(benchmark::State &state, const Item &it, const std::function<void(int)> &beforeKiv = nullptr,
             const std::function<void(int)> &beforeSqlite = nullptr) {
    Mix &m = *mix();
#ifdef KIV_HAVE_SQLITE3
    if (it.isQuery && it.sqlitePlan[0] != '\0') {
        const std::string plan = m.sqlite.plan(it.sql);
        if (plan.find(it.sqlitePlan) == std::string::npos) {
            std::fprintf(stderr, "%s: SQLite's plan \"%s\" lacks \"%s\"\n", it.name, plan.c_str(), it.sqlitePlan);
            std::abort();
        }
    }
#endif
    if (std::getenv("KIV_MIX_PLANS") != nullptr && (it.isQuery || std::strncmp(it.sql, "CREATE", 6) != 0)) {
        std::fprintf(stderr, "%s\n  kiv:    %s\n", it.name, m.engine.plan(it.sql).c_str());
#ifdef KIV_HAVE_SQLITE3
        std::fprintf(stderr, "  sqlite: %s\n", m.sqlite.plan(it.sql).c_str());
#endif
    }
    Side kiv, lite;
    // What each side's passes read, pass by pass: the same rows on both.
    std::vector<Tally> kivRead, liteRead;
    std::vector<double> ratios;
    for (auto _ : state) {
        for (int r = -1; r < kRounds; ++r) {
            double kivExec = 0, liteExec = 0;
            for (int k = 0; k < 2; ++k) {
                const bool kivFirst = ((r + 2) % 2) == 0;
                if ((k == 0) == kivFirst) {
                    Tally t;
                    pass<Engine, KIV_STMT>(m.engine, it, &kiv, &t, r >= 0, beforeKiv);
                    kivRead.push_back(t);
                    if (r >= 0) kivExec = kiv.exec.back();
                } else {
#ifdef KIV_HAVE_SQLITE3
                    Tally t;
                    pass<Sqlite, sqlite3_stmt *>(m.sqlite, it, &lite, &t, r >= 0, beforeSqlite);
                    liteRead.push_back(t);
                    if (r >= 0) liteExec = lite.exec.back();
#endif
                }
            }
            if (r >= 0 && liteExec > 0) ratios.push_back(kivExec / liteExec);
        }
    }
    for (size_t n = 0; n < kivRead.size(); ++n) {
        const Tally &k = kivRead[n];
        const bool same = liteRead.empty() || (n < liteRead.size() && k == liteRead[n]);
        if (!same || (it.isQuery && k.rows == 0)) {
            std::fprintf(stderr, "%s: pass %zu: kiv read %llu rows (sum %lld), sqlite %llu (sum %lld)\n", it.name, n,
                         static_cast<unsigned long long>(k.rows), static_cast<long long>(k.sum),
                         static_cast<unsigned long long>(n < liteRead.size() ? liteRead[n].rows : 0),
                         static_cast<long long>(n < liteRead.size() ? liteRead[n].sum : 0));
            std::abort();
        }
    }
    // The last passes' changes undone, so that the next item starts from the
    // loaded rows.
    if (beforeKiv) beforeKiv(kiv.passes - 1);
    if (beforeSqlite) beforeSqlite(lite.passes - 1);
    if (!it.isQuery) checkSameTables();
    Summary s{it.name};
    s.count = it.count;
    s.kivUs = kivbench::median(kiv.exec);
    s.kivPrepUs = kivbench::median(kiv.prep);
    state.counters["exec us kiv"] = s.kivUs;
    state.counters["prep us kiv"] = s.kivPrepUs;
    if (!lite.exec.empty()) {
        s.sqliteUs = kivbench::median(lite.exec);
        s.sqlitePrepUs = kivbench::median(lite.prep);
        s.ratio = kivbench::median(ratios);
        state.counters["exec us sqlite"] = s.sqliteUs;
        state.counters["prep us sqlite"] = s.sqlitePrepUs;
        state.counters["kiv/sqlite"] = s.ratio;
    }
    if (it.isQuery) state.counters["rows/exec"] = static_cast<double>(kivRead[0].rows) / it.count;
    summaries().push_back(s);
}

// The number of executions of an item that reads about rowsEach rows an
// execution: enough for about 10^5 rows a pass, at least one.
uint32_t executionsFor(int64_t rowsEach) {
    return static_cast<uint32_t>(std::max<int64_t>(1, 100000 / std::max<int64_t>(1, rowsEach)));
}

// A range of width rows of a (from 0), placed by the pass and execution.
Params aRange(int pass, uint32_t i, int32_t width) {
    const int64_t span = gRows - width + 1;
    const auto lo = static_cast<int32_t>((static_cast<int64_t>(pass) * 7717 + static_cast<int64_t>(i) * 104729) % span);
    return {intP(lo), intP(lo + width - 1)};
}

// ---- queries -------------------------------------------------------------------------------

void BM_Point(benchmark::State &state) {
    runItem(state, {"point", "SELECT a, b, c FROM t1 WHERE id = ?", true, 100000,
                    [](int, uint32_t i) {
                        return Params{intP(static_cast<int32_t>((static_cast<int64_t>(i) * 48271) % gRows) + 1)};
                    },
                    -1, true, "USING INTEGER PRIMARY KEY"});
}

void BM_RangeIndex(benchmark::State &state) {
    runItem(state, {"range index", "SELECT id, c FROM t1 WHERE a BETWEEN ? AND ?", true, 1000,
                    [](int p, uint32_t i) { return aRange(p, i, 100); }, -1, true, "USING INDEX t1_a"});
}

void BM_ScanFilter(benchmark::State &state) {
    runItem(state, {"scan filter", "SELECT id, a FROM t1 WHERE d = ?", true, executionsFor(gRows) * 2,
                    [](int p, uint32_t i) {
                        return Params{intP(static_cast<int32_t>((p * 31 + static_cast<int64_t>(i) * 17) % 1000))};
                    },
                    -1, true, "SCAN t1"});
}

void BM_Count(benchmark::State &state) {
    const bool star = state.range(0) == 0;
    runItem(state, {star ? "count(*)" : "count(col)", star ? "SELECT COUNT(*) FROM t1" : "SELECT COUNT(d) FROM t1",
                    true, executionsFor(gRows) * 10, [](int, uint32_t) { return Params{}; }, -1, true, ""});
}

void BM_Join(benchmark::State &state) {
    if (state.range(0) == 0)
        runItem(state, {"join 2", "SELECT t1.id, t1.c, t2.w FROM t1, t2 WHERE t1.a BETWEEN ? AND ? AND t2.t1id = t1.id",
                        true, 500, [](int p, uint32_t i) { return aRange(p, i, 100); }, -1, true, "INDEX t2_t1"});
    else
        runItem(state, {"join 3",
                        "SELECT t1.id, t2.w, t3.name FROM t1, t2, t3 WHERE t1.a BETWEEN ? AND ? AND t2.t1id = t1.id "
                        "AND t3.id = t1.b",
                        true, 500, [](int p, uint32_t i) { return aRange(p, i, 100); }, -1, true, "INDEX t2_t1"});
}

void BM_Group(benchmark::State &state) {
    const int32_t tenth = gRows / 10;
    if (state.range(0) == 0)
        runItem(state, {"group few", "SELECT w, COUNT(*), SUM(t1id) FROM t2 WHERE id BETWEEN ? AND ? GROUP BY w", true,
                        executionsFor(tenth),
                        [tenth](int p, uint32_t i) {
                            const Params r = aRange(p, i, tenth);
                            return Params{intP(r[0].i + 1), intP(r[1].i + 1)};
                        },
                        -1, true, "INTEGER PRIMARY KEY"});
    else
        runItem(state, {"group many", "SELECT b, COUNT(*), SUM(d) FROM t1 WHERE a BETWEEN ? AND ? GROUP BY b", true,
                        executionsFor(tenth), [tenth](int p, uint32_t i) { return aRange(p, i, tenth); }, -1, true,
                        "INDEX t1_a"});
}

void BM_Order(benchmark::State &state) {
    if (state.range(0) == 0)
        runItem(state, {"order index", "SELECT id, b FROM t1 WHERE b BETWEEN ? AND ? ORDER BY b", true,
                        executionsFor(gRows / 100),
                        [](int p, uint32_t i) {
                            const auto lo =
                                static_cast<int32_t>((p * 131 + static_cast<int64_t>(i) * 37) % (kBValues - 9));
                            return Params{intP(lo), intP(lo + 9)};
                        },
                        -1, true, "INDEX t1_b"});
    else
        runItem(state,
                {"order sort", "SELECT id, d FROM t1 WHERE a BETWEEN ? AND ? ORDER BY d", true, executionsFor(1000),
                 [](int p, uint32_t i) { return aRange(p, i, 1000); }, -1, true, "INDEX t1_a"});
}

void BM_Distinct(benchmark::State &state) {
    const int32_t tenth = gRows / 10;
    runItem(state, {"distinct", "SELECT DISTINCT d FROM t1 WHERE a BETWEEN ? AND ?", true, executionsFor(tenth),
                    [tenth](int p, uint32_t i) { return aRange(p, i, tenth); }, -1, true, "INDEX t1_a"});
}

void BM_InSubquery(benchmark::State &state) {
    runItem(state, {"in subquery", "SELECT id, c FROM t1 WHERE b IN (SELECT id FROM t3 WHERE id BETWEEN ? AND ?)", true,
                    executionsFor(gRows / 10),
                    [](int p, uint32_t i) {
                        const auto lo = static_cast<int32_t>((p * 131 + static_cast<int64_t>(i) * 37) % (kT3Rows - 4));
                        return Params{intP(lo), intP(lo + 4)};
                    },
                    -1, true, "INDEX t1_b"});
}

// ---- changes -------------------------------------------------------------------------------

// Empties tb (untimed).
void emptyTb(Engine &e) { e.exec("DELETE FROM tb"); }

void BM_BulkInsert(benchmark::State &state) {
    Mix &m = *mix();
    const int32_t rows = gRows / 10;
    runItem(
        state,
        {"bulk insert", kInsertTb, false, static_cast<uint32_t>(rows),
         [](int, uint32_t i) { return t1Row(static_cast<int32_t>(i) + 1); }, 1, true, ""},
        [&](int) { emptyTb(m.engine); },
        [&](int) {
#ifdef KIV_HAVE_SQLITE3
            m.sqlite.exec("DELETE FROM tb");
#endif
        });
}

// Single rows, each its own durable commit; the ids go on from pass to pass
// after those of the bulk insert's last rows.
void BM_InsertDurable(benchmark::State &state) {
    constexpr uint32_t kPerPass = 50;
    runItem(state, {"insert durable", kInsertTb, false, kPerPass,
                    [](int p, uint32_t i) {
                        return t1Row(gRows + 1 + p * static_cast<int32_t>(kPerPass) + static_cast<int32_t>(i));
                    },
                    1, false, ""});
}

// Puts back the rows of t1 with the ids ids (untimed): the rows a delete
// took.
template <typename Db, typename Stmt>
void putBack(Db &db, const std::vector<int32_t> &ids) {
    Stmt s = db.prepare(kInsertT1);
    db.begin();
    for (int32_t id : ids) benchCheck(db.change(s, t1Row(id)) == 1 ? sOKAY : eSQL_SYSTEM, "put back");
    db.commit();
    Db::free(s);
}

constexpr uint32_t kKeyChanges = 1000;
constexpr uint32_t kRangeChanges = 10;
constexpr int32_t kRangeWidth = 100;

int32_t keyOf(int pass, uint32_t i) {
    return static_cast<int32_t>((static_cast<int64_t>(pass) * 7 + static_cast<int64_t>(i) * 97) % gRows) + 1;
}
// The ranges of a of a pass's range changes do not overlap: execution i
// takes the i'th slot of width kRangeWidth of the pass's part of a.
Params rangeOf(int pass, uint32_t i) {
    const int32_t slots = gRows / kRangeWidth;
    const auto slot = static_cast<int32_t>(
        (static_cast<int64_t>(pass) * 131 + static_cast<int64_t>(i) * (slots / static_cast<int32_t>(kRangeChanges))) %
        slots);
    return {intP(slot * kRangeWidth), intP(slot * kRangeWidth + kRangeWidth - 1)};
}

void BM_Update(benchmark::State &state) {
    if (state.range(0) == 0)
        runItem(state, {"update key", "UPDATE t1 SET d = d + 1 WHERE id = ?", false, kKeyChanges,
                        [](int p, uint32_t i) { return Params{intP(keyOf(p, i))}; }, 1, true, ""});
    else
        runItem(state, {"update range", "UPDATE t1 SET d = d + 1 WHERE a BETWEEN ? AND ?", false, kRangeChanges,
                        rangeOf, kRangeWidth, true, ""});
}

void BM_Delete(benchmark::State &state) {
    Mix &m = *mix();
    const bool byKey = state.range(0) == 0;
    // The ids a pass deleted.
    auto idsOf = [byKey](int p) {
        std::vector<int32_t> ids;
        for (uint32_t i = 0; i < (byKey ? kKeyChanges : kRangeChanges); ++i) {
            if (byKey) {
                ids.push_back(keyOf(p, i));
            } else {
                const Params r = rangeOf(p, i);
                for (int32_t a = r[0].i; a <= r[1].i; ++a) ids.push_back(idOfA(a));
            }
        }
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        return ids;
    };
    Item it = byKey ? Item{"delete key",
                           "DELETE FROM t1 WHERE id = ?",
                           false,
                           kKeyChanges,
                           [](int p, uint32_t i) { return Params{intP(keyOf(p, i))}; },
                           1,
                           true,
                           ""}
                    : Item{"delete range", "DELETE FROM t1 WHERE a BETWEEN ? AND ?",
                           false,          kRangeChanges,
                           rangeOf,        kRangeWidth,
                           true,           ""};
    runItem(
        state, it, [&](int p) { putBack<Engine, KIV_STMT>(m.engine, idsOf(p)); },
        [&](int p) {
#ifdef KIV_HAVE_SQLITE3
            putBack<Sqlite, sqlite3_stmt *>(m.sqlite, idsOf(p));
#else
            (void)p;
#endif
        });
}

void BM_CreateIndex(benchmark::State &state) {
    Mix &m = *mix();
    runItem(
        state,
        {"create index", "CREATE INDEX t1_d ON t1 (d)", false, 1, [](int, uint32_t) { return Params{}; }, -1, false,
         ""},
        [&](int) { m.engine.exec("DROP INDEX t1.t1_d"); },
        [&](int) {
#ifdef KIV_HAVE_SQLITE3
            m.sqlite.exec("DROP INDEX t1_d");
#endif
        });
}

// The table of the items and the whole mix's ratio.
void printSummary() {
    const Mix *m = mix().get();
    if (m == nullptr || summaries().empty()) return;
    std::fprintf(stdout, "\nmix of %d rows: load kiv %.2f s, sqlite %.2f s\n", gRows, m->kivLoad, m->sqliteLoad);
    std::fprintf(stdout, "%-16s %8s %12s %12s %9s %10s %10s\n", "item", "execs", "kiv us", "sqlite us", "kiv/sql",
                 "prep kiv", "prep sql");
    double kivTotal = 0, sqliteTotal = 0, worst = 0;
    for (const Summary &s : summaries()) {
        std::fprintf(stdout, "%-16s %8u %12.2f %12.2f %9.2f %10.1f %10.1f\n", s.name.c_str(), s.count, s.kivUs,
                     s.sqliteUs, s.ratio, s.kivPrepUs, s.sqlitePrepUs);
        kivTotal += s.kivUs * s.count;
        sqliteTotal += s.sqliteUs * s.count;
        worst = std::max(worst, s.ratio);
    }
    if (sqliteTotal > 0)
        std::fprintf(stdout, "whole mix: kiv %.3f s, sqlite %.3f s, kiv/sqlite %.2f, worst item %.2f\n", kivTotal / 1e6,
                     sqliteTotal / 1e6, kivTotal / sqliteTotal, worst);
}

} // namespace

#define MIX_BENCH(f) BENCHMARK(f)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()
MIX_BENCH(BM_Point);
MIX_BENCH(BM_RangeIndex);
MIX_BENCH(BM_ScanFilter);
MIX_BENCH(BM_Count)->DenseRange(0, 1);
MIX_BENCH(BM_Join)->DenseRange(0, 1);
MIX_BENCH(BM_Group)->DenseRange(0, 1);
MIX_BENCH(BM_Order)->DenseRange(0, 1);
MIX_BENCH(BM_Distinct);
MIX_BENCH(BM_InSubquery);
MIX_BENCH(BM_BulkInsert);
MIX_BENCH(BM_InsertDurable);
MIX_BENCH(BM_Update)->DenseRange(0, 1);
MIX_BENCH(BM_Delete)->DenseRange(0, 1);
MIX_BENCH(BM_CreateIndex);

// --rows=N (taken out before the benchmark library reads the arguments)
// sets the rows of t1 and t2.
int main(int argc, char **argv) {
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rows=", 7) == 0) {
            gRows = static_cast<int32_t>(std::strtol(argv[i] + 7, nullptr, 10));
            if (gRows < 10000 || gRows % 7919 == 0) {
                std::fprintf(stderr, "--rows: at least 10000, not a multiple of 7919\n");
                return 1;
            }
        } else {
            argv[out++] = argv[i];
        }
    }
    argc = out;
    if (psp_init() != sOKAY) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    mix().reset();
    psp_term();
    return 0;
}
