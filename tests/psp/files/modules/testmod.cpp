// testmod.cpp - a tiny loadable module (libkivtestmod.so) for the module
// loading tests of kivpsp_tests.
extern "C" __attribute__((visibility("default"))) int kivtestmod_answer(void) { return 42; }
