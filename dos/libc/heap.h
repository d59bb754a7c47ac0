// The heap of the DOS runtime: the program's memory after its image, data
// and stack, up to the end of its arena.
#pragma once

void StartHeap(char* begin, char* end);
