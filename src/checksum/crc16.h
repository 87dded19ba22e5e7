// CRC-16 with polynomial 0x1021, initial value 0, no reflection (XMODEM).
#ifndef LDRFORGE_CHECKSUM_CRC16_H_
#define LDRFORGE_CHECKSUM_CRC16_H_

#include <cstdint>

// Fills the 256 entries of `table` with the MSB-first table of `poly`.
void CRCBuildTable16(uint16_t poly, uint16_t* table);

uint16_t CRC_16(const uint8_t* buf, uint32_t len);

#endif  // LDRFORGE_CHECKSUM_CRC16_H_
