// testmod_unresolved.cpp - a loadable module (libkivtestmod_unresolved.so)
// that needs a function nothing provides: immediate binding must refuse it.
extern "C" int kivtestmod_nowhere_to_be_found(void);

extern "C" __attribute__((visibility("default"))) int kivtestmod_broken(void) {
    return kivtestmod_nowhere_to_be_found();
}
