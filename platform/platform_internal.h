// What the platform implementations share with platform_common.cpp, the part
// of the layer that is the same everywhere (standard C only).
#pragma once

#include <cstddef>

constexpr size_t HOST_PATH_SIZE = 4096;

// The host's name for a DOS path: 0, or (with the failure remembered)
// ENOENT when a folder on the way is missing, or the error that kept the
// path from being resolved. Each platform implementation defines it.
int HostPath(const char* dos_path, char* host, size_t size);

// The last failed open, for PlatformExplainLastFailure.
void ForgetFailure();
void RememberFailure(const char* host_path, const char* reason);
bool HasFailure();

// Closes a report that a run left open when it stopped half way.
void CloseTextFile();

// The console's two halves that differ by system. StartConsole chooses the
// conversion from the board's code page for standard output and says
// whether it is a terminal. False when the sysop `chose` a code page that
// this system does not know; the default one, where the system cannot
// convert it (a C library without its conversion modules), leaves the
// stored bytes as they are.
bool StartConsole(unsigned code_page, bool chosen, bool* terminal);
// Writes board text with no line end or carriage return in it, converted;
// returns the characters it put on the screen.
size_t EmitConsoleText(const char* text, size_t length);
