// SHA-256 (FIPS 180-4), for the digest the history keeps of a value too large to keep.
#pragma once

#include <cstddef>
#include <string>

namespace sysvars {
namespace os {

// The digest of the bytes, as 64 lowercase hexadecimal digits.
std::string sha256Hex(const void* bytes, std::size_t size);

}  // namespace os
}  // namespace sysvars
