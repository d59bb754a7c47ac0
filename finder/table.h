// Tables that grow on the heap, for the combined run. Plain blocks rather
// than the standard containers, which would bring exceptions (and with them
// threads and unwinding) into a program that has none; a block that cannot
// be had ends the run as every failed allocation does.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vorlapi/VORLAPI.h"

template <typename T>
struct Table {
    T* items = nullptr;
    size_t count = 0;
    size_t room = 0;
};

template <typename T>
void Reserve(Table<T>& table, size_t room) {
    if (room <= table.room) return;
    void* grown = std::realloc(table.items, room * sizeof(T));
    if (!grown) {
        VorlErrorRoutine("Not enough memory!");
        std::abort();
    }
    table.items = static_cast<T*>(grown);
    table.room = room;
}

template <typename T>
void Append(Table<T>& table, const T* items, size_t count) {
    if (table.count + count > table.room) Reserve(table, std::max<size_t>({64, table.room * 2, table.count + count}));
    std::memcpy(static_cast<void*>(table.items + table.count), items, count * sizeof(T));
    table.count += count;
}

template <typename T>
void Append(Table<T>& table, const T& item) {
    Append(table, &item, 1);
}

// Gives back the room that the items do not fill.
template <typename T>
void Shrink(Table<T>& table) {
    if (table.count == table.room || table.count == 0) return;
    void* shrunk = std::realloc(table.items, table.count * sizeof(T));
    if (!shrunk) return;
    table.items = static_cast<T*>(shrunk);
    table.room = table.count;
}

template <typename T>
void Forget(Table<T>& table) {
    std::free(table.items);
    table = Table<T>{};
}

// A table in the order `order` gives, by the C library's sort: one copy of
// its code for every table, where each std::sort would be one more. An
// empty table may have no items at all, which qsort may not be given.
template <typename T>
void SortTable(Table<T>& table, int (*order)(const void*, const void*)) {
    if (table.count > 1) std::qsort(table.items, table.count, sizeof(T), order);
}
