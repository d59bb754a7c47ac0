// A build that has no full screen yet: varnok --review says so before it
// touches any file, and nothing else changes.
#include "platform_internal.h"
#include "screen.h"

#include <cstdio>

static bool NoScreen(char* reason, size_t size) {
    std::snprintf(reason, size, "this build of Varnok has no full screen yet (the Linux and DOS builds have one)");
    return false;
}

static void NoSize(int* columns, int* rows) { *columns = *rows = 0; }
static void NoDraw(int, const ScreenCell*, int) {}
static void Nothing() {}
static int NoKey() { return KEY_GONE; }

ScreenCalls Screen = {NoScreen, NoScreen, NoSize, NoDraw, Nothing, NoKey, Nothing};

void LeaveScreen() {}
