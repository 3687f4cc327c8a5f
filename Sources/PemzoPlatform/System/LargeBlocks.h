#pragma once

#include <cstddef>

namespace pemzo::LargeBlocks {

// From this size up, a block comes straight from the system and goes back
// to it when freed.
inline constexpr std::size_t threshold = 128 * 1024;

// Fixes the allocator's threshold for the whole process. Left to itself,
// glibc raises it to the largest block freed so far (up to 32 MiB), and
// from then on keeps what such blocks free in its arenas: a backup passing
// 32 MiB parts and 300 KB images through several threads would stay that
// much larger after every part. Call once, early in main.
void handBackToTheSystem();

// Gives back what the allocator keeps free in its arenas: a large run (a
// backup, a restore) leaves it scattered among the blocks that stay. Takes
// a few milliseconds.
void handBackFreed();

} // namespace pemzo::LargeBlocks
