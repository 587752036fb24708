// key_place_model.h - where a cursor over an ordered key stands in a model
// of the key's entries, and which entries lie after or before that place in
// a walking direction; shared by the key cursor model tests. An entry is
// ordered by its operator< (its key value first) and has a key value
// (value).
#pragma once

#include <cstdint>

namespace kivtest {

// A place in the walking order: at the start, at the end, on an entry
// (which may have been deleted or changed since) or between keys at a
// value, before that value's entries in the walking order.
template <class Entry>
struct KeyPlace {
    enum Kind { Start, End, On, Between } kind = Start;
    Entry at{};        // On; Between a row id (see below)
    int32_t value = 0; // Between
};

// a comes before b in the walking order of dir (1: the key's order).
template <class Entry>
bool walksBefore(const Entry &a, const Entry &b, int dir) {
    return dir > 0 ? a < b : b < a;
}

// Whether e lies strictly after (s 1) or strictly before (s -1) the place
// p in the walking order of dir. A place between keys whose value is
// rowIdBetween stands at the row id of its entry, which names no entry:
// every entry lies strictly on one side of it.
template <class Entry>
bool beyondPlace(const KeyPlace<Entry> &p, const Entry &e, int dir, int s, int32_t rowIdBetween) {
    using Place = KeyPlace<Entry>;
    switch (p.kind) {
        case Place::Start:
            return s > 0;
        case Place::End:
            return s < 0;
        case Place::On:
            return s > 0 ? walksBefore(p.at, e, dir) : walksBefore(e, p.at, dir);
        case Place::Between:
            if (p.value == rowIdBetween) return s > 0 ? walksBefore(p.at, e, dir) : walksBefore(e, p.at, dir);
            if (s > 0) return dir > 0 ? e.value >= p.value : e.value <= p.value;
            return dir > 0 ? e.value < p.value : e.value > p.value;
    }
    return false;
}

} // namespace kivtest
