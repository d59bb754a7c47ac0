// What the DOS platform's two files share: the platform table on INT 21h
// (platform_dos.cpp) and the full screen (screen_dos.cpp).
#pragma once

// From `true` to `false`, a Ctrl-C or Ctrl-Break never ends the run, as it
// does at the next DOS call or timer tick otherwise: it waits for
// BreakTakenAsKey, which the full screen asks between keys. A break that
// is still waiting at `false` ends the run at the next call.
void TakeBreaksAsKeys(bool taken);
// Whether a break came since the last time this was asked.
bool BreakTakenAsKey();
