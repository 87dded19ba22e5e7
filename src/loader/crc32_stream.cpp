/*
 * Each Update continues the running CRC from its previous value, starting at zero.
 */
#include "loader/crc32_stream.h"

#include "checksum/crc32.h"

void Crc32Stream::Update(const uint8_t* buf, size_t len) { crc_ = CRC_32_Continue(crc_, buf, len); }
