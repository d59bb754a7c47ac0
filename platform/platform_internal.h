// What the platform implementations share with platform_common.cpp, the part
// of the layer that is the same everywhere (standard C only).
#pragma once

#include <cstddef>

constexpr size_t HOST_PATH_SIZE = 4096;

// The host's name for a DOS path; false (with the failure remembered) when
// it has none. Each platform implementation defines it.
bool HostPath(const char* dos_path, char* host, size_t size);

// The last failed open, for PlatformExplainLastFailure.
void ForgetFailure();
void RememberFailure(const char* host_path, const char* reason);
bool HasFailure();

// Closes a report that a run left open when it stopped half way.
void CloseTextFile();
