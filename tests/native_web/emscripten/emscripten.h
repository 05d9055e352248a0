// A stand-in for the one thing the page's entry takes from the emscripten
// header, so that the entry builds natively and the tests call it as the
// page does.
#ifndef ZORVEX_TESTS_NATIVE_WEB_EMSCRIPTEN_EMSCRIPTEN_H_
#define ZORVEX_TESTS_NATIVE_WEB_EMSCRIPTEN_EMSCRIPTEN_H_

#define EMSCRIPTEN_KEEPALIVE

#endif  // ZORVEX_TESTS_NATIVE_WEB_EMSCRIPTEN_EMSCRIPTEN_H_
