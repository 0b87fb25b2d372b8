// Reading the kernel's description of this process (/proc/self) with system calls alone:
// usable from a fatal signal handler.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace velanti::app::crash {

// Reads up to `capacity` bytes of a file. Returns the count read, or -1 if it cannot be opened.
ssize_t ReadSmallFile(const char* path, void* buffer, size_t capacity);

// Passes a file's whole text to `sink` in pieces of at most `chunkSize` bytes. Returns false if
// the file cannot be opened or read.
bool StreamFile(const char* path, char* chunk, size_t chunkSize,
                void (*sink)(void* context, const char* text, size_t length), void* context);

// Identifiers of this process's threads, from /proc/self/task. `buffer` holds directory records
// while reading. Returns how many identifiers were stored (at most `capacity`).
size_t ListThreadIds(pid_t* ids, size_t capacity, char* buffer, size_t bufferSize);

pid_t CurrentThreadId();

} // namespace velanti::app::crash
