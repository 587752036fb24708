// value_catalog.h - the catalog whose keys the search-value fuzz target reads
// key structs of; the seed generator (make_corpus.cpp) writes its seeds for
// the same keys.
//
// Table "f": i INT32 not null, s VARCHAR of 10 characters, h INT16, b
// VARBINARY(6), d DECIMAL(10,2), u UUID, z TIMESTAMPTZ, w WVARCHAR of 5
// characters. Keys: k0 (i, s, h descending), k1 (b, d, u), k2 (z, w, i).
#pragma once

namespace kivfuzz {

inline const char *const kValueCatalog = R"JSON({
  "database":{
    "catver":1, "dbver":1, "encryption":"none",
    "maxdrawers":9, "nodrawers":9, "nextdrawer":9,
    "maxtabs":2, "notabs":2, "nexttab":2,
    "drawers":[
      {"dwrid":5,"tabid":"1(f)","srcid":1,"type":"table"},
      {"dwrid":6,"tabid":"1(f)","srcid":0,"type":"btree"},
      {"dwrid":7,"tabid":"1(f)","srcid":1,"type":"btree"},
      {"dwrid":8,"tabid":"1(f)","srcid":2,"type":"btree"}
    ],
    "tables":[
      {"tabid":1,"dwrid":5,"name":"f","type":"standard","nocols":8,"nextcol":8,"maxcols":8,"nokeys":3,"nextkey":3,"maxkeys":3,
        "columns":[
          {"colid":0,"name":"i","type":{"data_type":"int32"},"usage":1,"not_null":"nn_i"},
          {"colid":1,"name":"s","type":{"data_type":"varchar","length":41},"usage":1},
          {"colid":2,"name":"h","type":{"data_type":"int16"},"usage":1},
          {"colid":3,"name":"b","type":{"data_type":"varbinary","length":6},"usage":1},
          {"colid":4,"name":"d","type":{"data_type":"decimal","length":10,"scale":2},"usage":1},
          {"colid":5,"name":"u","type":{"data_type":"uuid"},"usage":1},
          {"colid":6,"name":"z","type":{"data_type":"timestamptz"},"usage":1},
          {"colid":7,"name":"w","type":{"data_type":"wvarchar","length":21},"usage":1}
        ],
        "keys":[
          {"keyid":0,"dwrid":6,"name":"k0","type":"nonunique","method":"btree","nocols":3,"cols":[{"colid":"0(i)","order":"asc"},{"colid":"1(s)","order":"asc"},{"colid":"2(h)","order":"desc"}]},
          {"keyid":1,"dwrid":7,"name":"k1","type":"nonunique","method":"btree","nocols":3,"cols":[{"colid":"3(b)","order":"asc"},{"colid":"4(d)","order":"asc"},{"colid":"5(u)","order":"asc"}]},
          {"keyid":2,"dwrid":8,"name":"k2","type":"nonunique","method":"btree","nocols":3,"cols":[{"colid":"6(z)","order":"asc"},{"colid":"7(w)","order":"desc"},{"colid":"0(i)","order":"asc"}]}
        ]
      }
    ]
  }
}
)JSON";

} // namespace kivfuzz
