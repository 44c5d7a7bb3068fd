// Writes a memory image as Intel HEX, leaving out rows of erased bytes.
//
// Lifecycle: none; every call writes what it is given and keeps nothing.
#pragma once

#include <cstdint>
#include <cstdio>

void emit_hex_record(FILE *out, const uint8_t *data, uint16_t address, uint8_t count, uint8_t type);
void emit_hex_image(FILE *out, const uint8_t *image, uint32_t size, uint8_t per_record);
