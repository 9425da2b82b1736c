// CRC-32 of the stored bytes of each file (IEEE 802.3, reflected, polynomial
// EDB88320h). The register is run-wide: each engine sets it to CRC_START at
// the start of a file and stores its complement as the file's CRC.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t CRC_START = 0xFFFFFFFFu;

extern uint32_t crc_register;

// Feeds n bytes at p to the register; n = 0 leaves it unchanged.
void crc32_update(const void* p, size_t n);
// The same for a register of the caller's own (a second thread's).
uint32_t crc32_step(uint32_t reg, const void* p, size_t n);

// The file's CRC as stored: the complement of the register.
inline uint32_t crc32_value() { return ~crc_register; }
