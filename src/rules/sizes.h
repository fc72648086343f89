// Fixed buffer sizes of the library.
#ifndef ROWPIPE_SIZES_H
#define ROWPIPE_SIZES_H

#include <cstddef>

namespace rowpipe {

inline constexpr std::size_t kPathSize = 260;          // paths and setting values, with the terminator
inline constexpr std::size_t kNumberSize = 255;        // values read for numbers or pacing words
inline constexpr std::size_t kCatalogPathSize = 2048;  // each piece of the catalog path

}  // namespace rowpipe

#endif
