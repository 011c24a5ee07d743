// A power cut, for tests, in the system-call seam (syscall.h): what the disk holds when the power
// goes at a chosen write.
//
// While armed, every write of a file (pwrite, ftruncate) is recorded until a sync makes it durable:
// an fsync of that file, or of any file once the write was written out with waiting (syncRange),
// since every fsync ends with a flush of the device's whole cache. Before the write numbered
// `cutAt` (counting from the arming), the power goes: for each file, a random subset of its writes
// since its last sync is kept, in any order (a later write may be on the disk while an earlier one
// is not; each write is whole or absent), and the rest are dropped; then the process ends at once
// with status kPowerCutStatus. Only file contents are modelled: names (renames, deletes) are taken
// as durable when made. The syncs themselves are the model's: no real one is made.
#pragma once

#include <cstdint>

namespace kolu::os {

constexpr int kPowerCutStatus = 86;

// Replaces pwrite, ftruncate, fsync and syncRange in the live table; cutAt 0: never cut (the layer
// only records). seed: the choice of writes kept.
void ArmPowerCut(long cutAt, uint32_t seed);
// The writes counted since arming (how many cut points an operation offers).
long PowerCutWrites();
// Puts the real calls back and forgets what was recorded.
void DisarmPowerCut();

}  // namespace kolu::os
