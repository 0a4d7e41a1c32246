#pragma once

// Transactions, gathered or named, as bytes laid end to end for handing
// from one thread to another: a few dozen bytes each, read in order, cross
// between cores as a stream, where the vectors of a RawTransaction or a
// Named would each be a line of their own to fetch.

#include "smbus/classify.h"
#include "smbus/out_text.h"

namespace i2cdec::smbus {

// Appends `raw` to `out`.
void appendRaw(const RawTransaction& raw, OutText& out);

// Reads the transaction that begins at `p` into `raw` (the room of its
// vectors kept); returns where the next begins.
const char* readRaw(const char* p, RawTransaction& raw);

// Appends `named` to `out`.
void appendNamed(const Named& named, OutText& out);

// Reads the transaction that begins at `p` into `named` (its data's room
// kept); returns where the next begins.
const char* readNamed(const char* p, Named& named);

}  // namespace i2cdec::smbus
