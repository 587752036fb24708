package com.tavrin.kiv.sql;

import java.util.ArrayList;
import java.util.List;

/** The calls the bridge made on one test object, and the one that throws. */
final class Calls {
    final List<String> log = new ArrayList<>();
    /** A method name: calling it throws after recording the call. */
    String throwOn;

    void record(String name) {
        log.add(name);
        if (name.equals(throwOn)) throw new IllegalStateException("thrown by " + name);
    }

    int count(String name) {
        int n = 0;
        for (String s : log) if (s.equals(name)) ++n;
        return n;
    }
}
