#pragma once
// The C heap's handling of large blocks, set once where a program starts.
//
// glibc raises its threshold for taking a block from the kernel (mmap) to the
// size of each such block freed, up to 32 MiB, and keeps free memory at the
// top of a heap up to twice that. After one large download or picture, every
// buffer of up to that size then comes from the threads' heaps and stays
// resident after it is freed: with the web server's and the workers'
// threads each using a heap of their own, a station held hundreds of MiB
// that nothing used. With the threshold fixed, blocks of at least
// kHeapMappedBlockBytes (answer chunks, rows of a read, pictures) go back to
// the kernel when freed; the small blocks of the polls and the pages of
// SQLite's caches stay on the heaps as before.
#include <cstddef>

namespace mrl {

constexpr std::size_t kHeapMappedBlockBytes = std::size_t{256} << 10;
// Free memory a heap keeps at its top before it gives it back.
constexpr std::size_t kHeapKeptTopBytes = std::size_t{1} << 20;

// Fixes both; before the program's threads start. Nothing to undo.
void BoundHeapRetention();

}  // namespace mrl
